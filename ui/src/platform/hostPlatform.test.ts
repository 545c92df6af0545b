import { afterEach, describe, expect, it, vi } from "vitest";
import { createHostPlatform, STORE_LOAD_URL } from "./hostPlatform";
import type { Platform } from "./platform";

function installBridge(answer: unknown = null) {
  const bridge = {
    invoke: vi.fn(async () => answer),
    listen: vi.fn((_event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      handler({ event: _event, payload: { paths: ["/a.pdf"] } });
      return () => {};
    }),
  };
  window.__TALLYVANE_HOST__ = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__TALLYVANE_HOST__;
  vi.unstubAllGlobals();
});

describe("the host facade", () => {
  it.each<[string, (p: Platform) => Promise<unknown>, string, unknown]>([
    ["a command", (p) => p.invoke("analyze_folder", { folderPath: "/x" }), "analyze_folder", { folderPath: "/x" }],
    ["a folder picker", (p) => p.openDialog({ directory: true, title: "t" }), "plugin:dialog|open", { options: { directory: true, title: "t" } }],
    ["a save dialog", (p) => p.saveDialog({ defaultPath: "a.xlsx" }), "plugin:dialog|save", { options: { defaultPath: "a.xlsx" } }],
    ["a message box", (p) => p.message("m", { title: "t", kind: "error" }), "plugin:dialog|message", { message: "m", title: "t", kind: "error" }],
    ["a question", (p) => p.ask("q", { title: "t", kind: "warning" }), "plugin:dialog|ask", { message: "q", title: "t", kind: "warning" }],
    ["a file write", (p) => p.writeFile("/o.xlsx", new Uint8Array([1, 255])), "plugin:fs|write_file", { path: "/o.xlsx", data: [1, 255] }],
    ["opening a path", (p) => p.openPath("/a.pdf"), "plugin:opener|open_path", { path: "/a.pdf" }],
    ["opening a URL", (p) => p.openUrl("https://x.cn"), "plugin:opener|open_url", { url: "https://x.cn" }],
    ["the platform", (p) => p.platformName(), "plugin:os|platform", undefined],
    ["the version", (p) => p.appVersion(), "plugin:app|version", undefined],
    ["an exit", (p) => p.exit(0), "plugin:process|exit", { code: 0 }],
    ["a restart", (p) => p.restart(), "plugin:process|restart", undefined],
  ])("sends %s as its bridge command", async (_what, call, command, args) => {
    const bridge = installBridge();
    await call(createHostPlatform());
    expect(bridge.invoke).toHaveBeenCalledWith(command, args);
  });

  it("hands over answers and rejections unchanged", async () => {
    installBridge("1.6.3");
    await expect(createHostPlatform().appVersion()).resolves.toBe("1.6.3");
    window.__TALLYVANE_HOST__!.invoke = async () => Promise.reject("无效的文件夹路径");
    await expect(createHostPlatform().invoke("count_pdfs_in_folder")).rejects.toBe("无效的文件夹路径");
  });

  it("delivers event payloads", async () => {
    installBridge();
    const handler = vi.fn();
    await createHostPlatform().listen("drag-drop", handler);
    expect(handler).toHaveBeenCalledWith({ paths: ["/a.pdf"] });
  });

  it("rejects calls when no host is present", async () => {
    await expect(createHostPlatform().appVersion()).rejects.toThrow();
  });
});

describe("the host's self-update", () => {
  it("asks for an update and hands over the offer or null", async () => {
    const offer = { version: "1.7.0", currentVersion: "1.6.3", date: null, body: "说明" };
    const bridge = installBridge(offer);
    await expect(createHostPlatform().checkUpdate()).resolves.toEqual(offer);
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:updater|check", undefined);
  });

  it("relays the download events until the installation answers, then stops listening", async () => {
    let deliver: (e: { event: string; payload: unknown }) => void = () => {};
    const stop = vi.fn();
    let finish!: () => void;
    const bridge = {
      invoke: vi.fn(() => new Promise<unknown>((resolve) => (finish = () => resolve(null)))),
      listen: vi.fn((_event: string, handler: typeof deliver) => {
        deliver = handler;
        return stop;
      }),
    };
    window.__TALLYVANE_HOST__ = bridge;
    const events: unknown[] = [];
    const done = createHostPlatform().downloadAndInstallUpdate((e) => events.push(e));
    expect(bridge.listen).toHaveBeenCalledWith("updater-progress", expect.any(Function));
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:updater|download_and_install", undefined);
    deliver({ event: "updater-progress", payload: { event: "Started", data: { contentLength: 10 } } });
    deliver({ event: "updater-progress", payload: { event: "Finished" } });
    expect(stop).not.toHaveBeenCalled();
    finish();
    await done;
    expect(events).toEqual([{ event: "Started", data: { contentLength: 10 } }, { event: "Finished" }]);
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("stops listening when the installation fails", async () => {
    const stop = vi.fn();
    window.__TALLYVANE_HOST__ = { invoke: async () => Promise.reject("签名无效"), listen: () => stop };
    await expect(createHostPlatform().downloadAndInstallUpdate(() => {})).rejects.toBe("签名无效");
    expect(stop).toHaveBeenCalledTimes(1);
  });
});

describe("the store's load", () => {
  const record = { id: "1-a", sourceName: "差旅发票", result: { folders: [] } };
  // The host's answer: the other records, then each record's id and text, a line each.
  const answer = [
    JSON.stringify({ values: { "tallyvane-buyer-settings": '{"version":1,"buyers":[]}' }, set_aside: ["k"], save_error: null }),
    JSON.stringify("1-a"),
    JSON.stringify(record),
    JSON.stringify("2-b"),
    "{not json",
    JSON.stringify("3-c"),
    // A stored text with a line break, sent as a JSON string of it.
    "#" + JSON.stringify('{"id":"3-c",\n"remark":"换行"}'),
  ].join("\n") + "\n";
  const bytes = new TextEncoder().encode(answer);

  // Answers the load with `body` cut into pieces of `size` bytes, which may end inside a character.
  function serve(body: Uint8Array, size: number, status = 200) {
    const fetch = vi.fn(async () => {
      const stream = new ReadableStream<Uint8Array>({
        start(controller) {
          for (let at = 0; at < body.length; at += size) controller.enqueue(body.slice(at, at + size));
          controller.close();
        },
      });
      return new Response(stream, { status });
    });
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  it.each([1, 2, 7, 100, bytes.length])("reads every line whole when the answer arrives in pieces of %i bytes", async (size) => {
    const fetch = serve(bytes, size);
    await expect(createHostPlatform().loadPageStore()).resolves.toEqual({
      values: { "tallyvane-buyer-settings": '{"version":1,"buyers":[]}' },
      set_aside: ["k"],
      save_error: null,
      history: [
        { id: "1-a", record },
        { id: "2-b", record: undefined },
        { id: "3-c", record: { id: "3-c", remark: "换行" } },
      ],
    });
    expect(fetch).toHaveBeenCalledWith(STORE_LOAD_URL, { cache: "no-store" });
  });

  it("rejects with the store's error text", async () => {
    serve(new TextEncoder().encode("数据读取失败: disk I/O error"), 1000, 500);
    await expect(createHostPlatform().loadPageStore()).rejects.toBe("数据读取失败: disk I/O error");
  });

  it.each([
    ["inside a line", answer.length - 5],
    ["after an id", answer.lastIndexOf("#")],
    ["before anything", 0],
  ])("rejects an answer that ends %s", async (_where, length) => {
    serve(new TextEncoder().encode(answer.slice(0, length)), 64);
    await expect(createHostPlatform().loadPageStore()).rejects.toThrow();
  });
});

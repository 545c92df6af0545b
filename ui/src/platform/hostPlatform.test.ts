import { afterEach, describe, expect, it, vi } from "vitest";
import { createHostPlatform } from "./hostPlatform";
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

import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, UpdateOffer } from "../platform";
import { PageStore } from "../lib/storage";
import { createFakePlatform, deferred, type FakePlatform } from "../test/fakePlatform";
import { SILENT_CHECK_DELAY_MS, useVersionCheck } from "./useVersionCheck";

const offer = (version: string, body: string | null = "修复若干问题\n提升识别率"): UpdateOffer => ({
  version,
  currentVersion: "1.6.3",
  body,
});

let fake: FakePlatform;
let logged: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  fake = createFakePlatform();
  logged = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mount() {
  const store = await PageStore.open(fake.platform);
  const hook = renderHook(() => useVersionCheck(fake.platform, store));
  await act(async () => {}); // the platform name arrives
  return hook;
}

async function passSilentDelay() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(SILENT_CHECK_DELAY_MS);
  });
}

describe("the silent check", () => {
  it("runs once, 2000 ms after start, and offers a newer version in the dialog", async () => {
    fake.platform.checkUpdate.mockResolvedValue(offer("1.7.0"));
    const { result } = await mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SILENT_CHECK_DELAY_MS - 1);
    });
    expect(fake.platform.checkUpdate).not.toHaveBeenCalled();
    await passSilentDelay();
    expect(fake.platform.checkUpdate).toHaveBeenCalledTimes(1);
    expect(result.current).toMatchObject({
      status: "available",
      showUpdateModal: true,
      updateInfo: { version: "1.7.0", notes: "修复若干问题\n提升识别率", currentVersion: "1.6.3" },
    });
  });

  it("is cancelled when the page goes away first", async () => {
    const { unmount } = await mount();
    unmount();
    await vi.advanceTimersByTimeAsync(SILENT_CHECK_DELAY_MS * 2);
    expect(fake.platform.checkUpdate).not.toHaveBeenCalled();
  });

  it.each([
    ["the newest version running", async () => null],
    ["a failing check", async () => Promise.reject("网络请求失败")],
  ])("shows nothing with %s", async (_what, answer) => {
    fake.platform.checkUpdate.mockImplementation(answer);
    const { result } = await mount();
    await passSilentDelay();
    expect(result.current.showUpdateModal).toBe(false);
  });

  it.each<[string, string | null, string, boolean]>([
    ["the skipped version is not offered", "1.7.0", "1.7.0", false],
    ["a version written otherwise is not the skipped one", "v1.7.0", "1.7.0", true],
    ["a newer version than the skipped one is offered", "1.7.0", "1.8.0", true],
    ["nothing skipped", null, "1.7.0", true],
  ])("%s", async (_what, skipped, feed, offered) => {
    if (skipped !== null) fake.store.seedValue("version_skipped", skipped);
    fake.platform.checkUpdate.mockResolvedValue(offer(feed));
    const { result } = await mount();
    await passSilentDelay();
    expect(result.current.showUpdateModal).toBe(offered);
    expect(result.current.status).toBe(offered ? "available" : "idle");
  });

  it("offers the update when the store cannot be read", async () => {
    fake.store.seedValue("version_skipped", "1.7.0");
    fake.store.state.loadFailure = "数据读取失败: disk I/O error (sqlite 10)";
    fake.platform.checkUpdate.mockResolvedValue(offer("1.7.0"));
    const { result } = await mount();
    await passSilentDelay();
    expect(result.current.showUpdateModal).toBe(true);
  });

  it("learns that the platform is Windows, and logs when the platform cannot be read", async () => {
    fake.platform.platformName.mockResolvedValue("windows");
    expect((await mount()).result.current.isWindows).toBe(true);
    fake.platform.platformName.mockRejectedValue("no os");
    expect((await mount()).result.current.isWindows).toBe(false);
    expect(logged).toHaveBeenCalledWith("[ERROR]", "[VersionCheck] 平台检测失败:", "no os");
  });
});

describe("checkForUpdate answers", () => {
  it.each<[string, () => Promise<UpdateOffer | null>, boolean, unknown, string]>([
    ["latest", async () => null, false, { status: "latest" }, "idle"],
    ["skipped", async () => offer("1.7.0"), false, { status: "skipped" }, "idle"],
    ["available when forced, skipped or not", async () => offer("1.7.0"), true, { status: "available", version: "1.7.0" }, "available"],
    ["the failure's message", async () => Promise.reject(new Error("证书无效")), false, { status: "error", message: "证书无效" }, "error"],
    ["the host's rejection text", async () => Promise.reject("网络请求失败: dns"), false, { status: "error", message: "网络请求失败: dns" }, "error"],
    ["未知错误 for a failure without text", async () => Promise.reject({}), true, { status: "error", message: "未知错误" }, "error"],
  ])("%s", async (_what, answer, force, expected, status) => {
    fake.store.seedValue("version_skipped", "1.7.0");
    fake.platform.checkUpdate.mockImplementation(answer);
    const { result } = await mount();
    let answered: unknown;
    await act(async () => {
      answered = await result.current.checkForUpdate(force);
    });
    expect(answered).toEqual(expected);
    expect(result.current.status).toBe(status);
    expect(result.current.showUpdateModal).toBe(status === "available");
  });

  it("shows 暂无更新说明 for empty release notes", async () => {
    fake.platform.checkUpdate.mockResolvedValue(offer("1.7.0", ""));
    const { result } = await mount();
    await act(() => result.current.checkForUpdate(true));
    expect(result.current.updateInfo?.notes).toBe("暂无更新说明");
  });

  it("is checking while the feed is asked, with the last error cleared", async () => {
    fake.platform.checkUpdate.mockRejectedValueOnce(new Error("x"));
    const { result } = await mount();
    await act(() => result.current.checkForUpdate(true));
    expect(result.current.errorMessage).toBe("x");
    const answer = deferred<UpdateOffer | null>();
    fake.platform.checkUpdate.mockReturnValueOnce(answer.promise);
    let check!: Promise<unknown>;
    act(() => {
      check = result.current.checkForUpdate(true);
    });
    expect(result.current).toMatchObject({ status: "checking", errorMessage: null });
    await act(async () => {
      answer.resolve(null);
      await check;
    });
    expect(result.current.status).toBe("idle");
  });
});

describe("the choices on an offer", () => {
  async function offered() {
    fake.platform.checkUpdate.mockResolvedValue(offer("1.7.0"));
    const hook = await mount();
    await act(() => hook.result.current.checkForUpdate(true));
    return hook;
  }

  it("skipping stores the version, replacing an older skip, and hides the dialog", async () => {
    fake.store.seedValue("version_skipped", "1.6.9");
    const { result } = await offered();
    await act(async () => result.current.skipVersion());
    expect(fake.store.text("version_skipped")).toBe("1.7.0");
    expect(result.current).toMatchObject({ showUpdateModal: false, status: "idle" });
  });

  it("reminding later stores nothing, so the next start offers it again", async () => {
    const { result, unmount } = await offered();
    act(() => result.current.remindLater());
    expect(result.current).toMatchObject({ showUpdateModal: false, status: "idle" });
    expect(fake.store.text("version_skipped")).toBeUndefined();
    unmount();
    const next = await mount();
    await passSilentDelay();
    expect(next.result.current.showUpdateModal).toBe(true);
  });
});

describe("download and installation", () => {
  async function downloading(platform = "linux") {
    fake.platform.platformName.mockResolvedValue(platform);
    fake.platform.checkUpdate.mockResolvedValue(offer("1.7.0"));
    const done = deferred<void>();
    let emit!: (event: DownloadEvent) => void;
    fake.platform.downloadAndInstallUpdate.mockImplementation(async (onEvent) => {
      emit = onEvent;
      return done.promise;
    });
    const hook = await mount();
    await act(() => hook.result.current.checkForUpdate(true));
    let started!: Promise<void>;
    act(() => {
      started = hook.result.current.startDownloadAndInstall();
    });
    await act(async () => {});
    return { ...hook, emit: (event: DownloadEvent) => act(() => emit(event)), done, started };
  }

  it("goes from downloading with progress to installing, then restarts", async () => {
    const { result, emit, done, started } = await downloading();
    expect(result.current.status).toBe("downloading");
    expect(result.current.progress).toEqual({ downloaded: 0, total: null, percent: 0 });
    emit({ event: "Started", data: { contentLength: 2048 } });
    emit({ event: "Progress", data: { chunkLength: 512 } });
    expect(result.current.progress).toEqual({ downloaded: 512, total: 2048, percent: 25 });
    emit({ event: "Finished" });
    expect(result.current.status).toBe("installing");
    await act(async () => {
      done.resolve();
      await started;
    });
    expect(fake.platform.restart).toHaveBeenCalled();
    expect(fake.platform.exit).not.toHaveBeenCalled();
  });

  it("ends the process with code 0 on Windows instead of restarting", async () => {
    const { done, started } = await downloading("windows");
    await act(async () => {
      done.resolve();
      await started;
    });
    expect(fake.platform.exit).toHaveBeenCalledWith(0);
    expect(fake.platform.restart).not.toHaveBeenCalled();
  });

  it("reports a failure, keeps the update and starts again from nothing on retry", async () => {
    const { result, emit, done, started } = await downloading();
    emit({ event: "Started", data: { contentLength: 100 } });
    emit({ event: "Progress", data: { chunkLength: 60 } });
    await act(async () => {
      done.reject("签名校验失败");
      await started;
    });
    expect(result.current).toMatchObject({ status: "error", errorMessage: "签名校验失败", showUpdateModal: true });
    expect(fake.platform.restart).not.toHaveBeenCalled();
    fake.platform.downloadAndInstallUpdate.mockReturnValue(new Promise(() => {}));
    act(() => void result.current.startDownloadAndInstall());
    expect(result.current.status).toBe("downloading");
    expect(result.current.progress).toEqual({ downloaded: 0, total: null, percent: 0 });
  });

  it("says 下载失败 for a failure without text", async () => {
    const { result, done, started } = await downloading();
    await act(async () => {
      done.reject(undefined);
      await started;
    });
    expect(result.current.errorMessage).toBe("下载失败");
  });

  it("closing keeps a running download going, and idles otherwise", async () => {
    const { result, done, started } = await downloading();
    act(() => result.current.closeModal());
    expect(result.current).toMatchObject({ showUpdateModal: false, status: "downloading" });
    await act(async () => {
      done.reject(new Error("x"));
      await started;
    });
    act(() => result.current.closeModal());
    expect(result.current.status).toBe("idle");
  });

  it("a check during a download shows the running download again instead of offering it twice", async () => {
    const { result, emit } = await downloading();
    emit({ event: "Started", data: { contentLength: 100 } });
    emit({ event: "Progress", data: { chunkLength: 40 } });
    act(() => result.current.closeModal());
    let answer: unknown;
    await act(async () => {
      answer = await result.current.checkForUpdate(true);
    });
    expect(answer).toEqual({ status: "available", version: "1.7.0" });
    expect(fake.platform.checkUpdate).toHaveBeenCalledTimes(1);
    expect(result.current).toMatchObject({ showUpdateModal: true, status: "downloading", progress: { downloaded: 40, percent: 40 } });
    await act(() => result.current.startDownloadAndInstall());
    expect(fake.platform.downloadAndInstallUpdate).toHaveBeenCalledTimes(1);
  });

  it("does nothing without an update on offer", async () => {
    const { result } = await mount();
    await act(() => result.current.startDownloadAndInstall());
    expect(fake.platform.downloadAndInstallUpdate).not.toHaveBeenCalled();
    expect(result.current.status).toBe("idle");
  });
});

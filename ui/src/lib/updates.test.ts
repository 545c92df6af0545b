import { describe, expect, it } from "vitest";
import type { DownloadEvent } from "../platform";
import { advanceProgress, failureMessage, formatBytes, NO_PROGRESS } from "./updates";

describe("byte sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.0 MB"],
    [1_572_864, "1.5 MB"],
    [150 * 1024 * 1024, "150.0 MB"],
  ])("%d bytes show as %s", (bytes, shown) => {
    expect(formatBytes(bytes)).toBe(shown);
  });
});

const run = (...events: DownloadEvent[]) => events.reduce(advanceProgress, NO_PROGRESS);
const started = (contentLength?: number | null): DownloadEvent => ({ event: "Started", data: { contentLength } });
const chunk = (chunkLength: number): DownloadEvent => ({ event: "Progress", data: { chunkLength } });

describe("download progress", () => {
  it.each<[string, DownloadEvent[], { downloaded: number; total: number | null; percent: number }]>([
    ["nothing yet", [started(1000)], { downloaded: 0, total: 1000, percent: 0 }],
    ["chunks add up, the percentage rounded to whole numbers", [started(1000), chunk(333), chunk(2)], { downloaded: 335, total: 1000, percent: 34 }],
    ["all of it", [started(1000), chunk(600), chunk(400), { event: "Finished" }], { downloaded: 1000, total: 1000, percent: 100 }],
    ["no length given: the bar stays at 0", [started(), chunk(5000)], { downloaded: 5000, total: null, percent: 0 }],
    ["a null length", [started(null), chunk(10)], { downloaded: 10, total: null, percent: 0 }],
    ["a length of 0", [started(0), chunk(10)], { downloaded: 10, total: 0, percent: 0 }],
    ["more than announced stops at 100", [started(100), chunk(150)], { downloaded: 150, total: 100, percent: 100 }],
  ])("%s", (_what, events, expected) => {
    expect(run(...events)).toEqual(expected);
  });
});

describe("failure messages", () => {
  it.each<[string, unknown, string]>([
    ["an error object gives its message", new Error("签名无效"), "签名无效"],
    ["a host rejection text is kept", "网络请求失败: dns", "网络请求失败: dns"],
    ["an empty text falls back", "", "未知错误"],
    ["an error without message falls back", new Error(""), "未知错误"],
    ["anything else falls back", { code: 1 }, "未知错误"],
    ["undefined falls back", undefined, "未知错误"],
  ])("%s", (_what, failure, expected) => {
    expect(failureMessage(failure, "未知错误")).toBe(expected);
  });
});

import { describe, expect, it } from "vitest";
import { getErrorMessage } from "./errors";

const FALLBACK = "操作失败，请稍后重试";

describe("getErrorMessage", () => {
  it.each([
    ["网络请求失败: timeout after 30s", "网络连接失败，请检查网络后重试"],
    ["Network error: connection refused", "网络连接失败，请检查网络后重试"],
    ["operation timeout", "请求超时，请稍后重试"],
    ["未找到PDF文件", "所选目录中没有发现 PDF 文件"],
    ["无效的文件夹路径: /nope", "文件夹路径无效，请重新选择"],
    ["无效的 ZIP 文件路径", "ZIP 文件路径无效，请重新选择"],
    ["无效的 RAR 文件路径", "RAR 文件路径无效，请重新选择"],
    ["无法打开 ZIP 文件: invalid Zip archive", "无法打开 ZIP 文件，文件可能已损坏"],
    ["无法打开 RAR 文件: bad header", "无法打开 RAR 文件，文件可能已损坏"],
    ["验证码错误", "验证码错误，请重新输入"],
    ["验证码已过期", "验证码已过期，请重新获取"],
    ["解析响应失败: expected value", "服务器响应异常，请稍后重试"],
  ])("maps %j", (error, shown) => {
    expect(getErrorMessage(error)).toBe(shown);
  });

  it("takes the first key of the map when several occur", () => {
    expect(getErrorMessage("timeout 之后 网络请求失败")).toBe("网络连接失败，请检查网络后重试");
    expect(getErrorMessage("验证码已过期 验证码错误")).toBe("验证码错误，请重新输入");
  });

  it("matches keys case-sensitively", () => {
    expect(getErrorMessage("TIMEOUT")).toBe(FALLBACK);
  });

  it.each([
    ["a Chinese text of 49 characters", "读".repeat(49), "读".repeat(49)],
    ["a Chinese text of 50 characters", "读".repeat(50), FALLBACK],
    ["a text starting with a Latin letter", "disk full", FALLBACK],
    ["a text starting with a digit", "3 个文件失败", FALLBACK],
    ["a text starting with full-width punctuation", "：无法读取", FALLBACK],
    ["a text starting at the last ideograph of the range", "\u9fa5坏", "\u9fa5坏"],
    ["a text starting after the range", "\u9fa6坏", FALLBACK],
    ["an empty text", "", FALLBACK],
  ])("unmapped: %s", (_what, error, shown) => {
    expect(getErrorMessage(error)).toBe(shown);
  });

  it("reads the message of an Error and the text form of other values", () => {
    expect(getErrorMessage(new Error("网络请求失败: reset"))).toBe("网络连接失败，请检查网络后重试");
    expect(getErrorMessage(new Error("磁盘已满"))).toBe("磁盘已满");
    expect(getErrorMessage(null)).toBe(FALLBACK);
    expect(getErrorMessage({ code: 1 })).toBe(FALLBACK);
  });
});

import { describe, expect, it } from "vitest";
import { formatDateTime, formatMoney } from "./format";

describe("formatMoney", () => {
  it.each([
    [1234.5, "¥1,234.50"],
    [0, "¥0.00"],
    [-1234.5, "-¥1,234.50"],
    [1234567.891, "¥1,234,567.89"],
    [2.675, "¥2.68"],
    [0.125, "¥0.13"],
    [-0.125, "-¥0.13"],
    [1.005, "¥1.01"],
    [-0.004, "¥0.00"],
    [999999.995, "¥1,000,000.00"],
  ])("%s shows as %s", (value, shown) => {
    expect(formatMoney(value)).toBe(shown);
  });
});

describe("formatDateTime", () => {
  // The tests run in Asia/Shanghai (UTC+8).
  it.each([
    [Date.UTC(2025, 0, 1, 19, 4), "2025/01/02 03:04"],
    [Date.UTC(2025, 0, 1, 16, 0), "2025/01/02 00:00"],
    [Date.UTC(2025, 11, 31, 15, 59), "2025/12/31 23:59"],
    [Date.UTC(2024, 1, 28, 17, 30), "2024/02/29 01:30"],
  ])("%s shows as %s", (timestamp, shown) => {
    expect(formatDateTime(timestamp)).toBe(shown);
  });
});

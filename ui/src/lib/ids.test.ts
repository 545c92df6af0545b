import { describe, expect, it } from "vitest";
import { makeId } from "./ids";

describe("makeId", () => {
  it("joins the milliseconds and up to nine base-36 characters of the random fraction", () => {
    expect(makeId(1735689600000, 0.5)).toBe("1735689600000-i");
    const id = makeId(1735689600000, 0.123456789);
    expect(id).toMatch(/^1735689600000-[0-9a-z]{1,9}$/);
    expect(id.split("-")[1]).toBe((0.123456789).toString(36).substring(2, 11));
  });

  it("gives different ids within one millisecond", () => {
    const ids = new Set(Array.from({ length: 50 }, () => makeId(1)));
    expect(ids.size).toBe(50);
  });
});

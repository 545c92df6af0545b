import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage, record, result } from "../test/fixtures";
import {
  loadAuthState,
  loadBuyers,
  loadBuyerSelection,
  loadDemoMode,
  loadHistory,
  saveAuthState,
  saveBuyers,
  saveBuyerSelection,
  saveDemoMode,
  saveHistory,
} from "./storage";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const buyer = { id: "1-a", name: "甲公司", taxId: "91110000MA01ABCD2X" };
const user = { id: "7", account: "a@b.cn", nickname: "小王" };

// Each record: its key, the stored form of a sample value, the loader, the saver and the default.
const records = [
  {
    name: "history",
    key: "tallyvane-history",
    value: [record("r1", result())],
    stored: (v: unknown) => ({ version: 1, records: v }),
    load: loadHistory,
    save: saveHistory,
    fallback: [],
    failure: "Failed to save history to localStorage",
  },
  {
    name: "buyers",
    key: "tallyvane-buyer-settings",
    value: [buyer],
    stored: (v: unknown) => ({ version: 1, buyers: v }),
    load: loadBuyers,
    save: saveBuyers,
    fallback: [],
    failure: "Failed to save buyer settings to localStorage",
  },
  {
    name: "buyer selection",
    key: "tallyvane-buyer-selection",
    value: ["1-a", "2-b"],
    stored: (v: unknown) => ({ version: 1, selectedBuyerIds: v }),
    load: loadBuyerSelection,
    save: saveBuyerSelection,
    fallback: [],
    failure: "Failed to save buyer selection to localStorage",
  },
  {
    name: "sign-in",
    key: "tallyvane-auth",
    value: { isLoggedIn: true, user },
    stored: (v: unknown) => ({ version: 2, state: v }),
    load: loadAuthState,
    save: saveAuthState,
    fallback: { isLoggedIn: false, user: null },
    failure: "Failed to save auth state to localStorage",
  },
  {
    name: "demo mode",
    key: "tallyvane-demo-mode",
    value: { version: 1, enabled: true, unlocked: true },
    stored: (v: unknown) => v,
    load: loadDemoMode,
    save: saveDemoMode,
    fallback: { version: 1, enabled: false, unlocked: false },
    failure: "Failed to save demo mode settings to localStorage",
  },
] as const;

describe.each(records)("the $name record", (r) => {
  const load = r.load as (s: Storage) => unknown;
  const save = r.save as (v: unknown, s: Storage) => boolean;

  it("is written as compact JSON with its version first and read back", () => {
    expect(save(r.value, storage)).toBe(true);
    expect(storage.getItem(r.key)).toBe(JSON.stringify(r.stored(r.value)));
    expect(load(storage)).toEqual(r.value);
  });

  it.each([
    ["missing", null],
    ["unparsable", "{not json"],
    ["not an object", "42"],
    ["of another version", "OTHER_VERSION"],
    ["without its content", "NO_CONTENT"],
  ])("reads as the default when %s", (_what, raw) => {
    if (raw === "OTHER_VERSION") {
      const stored = r.stored(r.value) as { version: number };
      storage.setItem(r.key, JSON.stringify({ ...stored, version: stored.version + 1 }));
    } else if (raw === "NO_CONTENT") {
      storage.setItem(r.key, JSON.stringify({ version: (r.stored(r.value) as { version: number }).version }));
    } else if (raw !== null) {
      storage.setItem(r.key, raw);
    }
    expect(load(storage)).toEqual(r.fallback);
  });

  it("reads as the default when storage cannot be read", () => {
    save(r.value, storage);
    storage.failReads = true;
    expect(load(storage)).toEqual(r.fallback);
  });

  it("logs its text and answers false when the write is refused", () => {
    storage.failWrites = true;
    expect(save(r.value, storage)).toBe(false);
    expect(console.error).toHaveBeenCalledWith("[ERROR]", r.failure, expect.anything());
  });
});

describe("versions", () => {
  it("reads a sign-in record of version 1 as signed out", () => {
    storage.setItem("tallyvane-auth", JSON.stringify({ version: 1, state: { isLoggedIn: true, user } }));
    expect(loadAuthState(storage)).toEqual({ isLoggedIn: false, user: null });
  });

  it("overwrites a history of another version at the next save", () => {
    storage.setItem("tallyvane-history", JSON.stringify({ version: 2, records: [record("old", result())] }));
    expect(loadHistory(storage)).toEqual([]);
    saveHistory([record("new", result())], storage);
    expect(loadHistory(storage).map((r) => r.id)).toEqual(["new"]);
  });
});

describe("unusable entries", () => {
  it("leaves out history records, buyers and ids the page cannot show", () => {
    const good = record("ok", result());
    storage.setItem(
      "tallyvane-history",
      JSON.stringify({ version: 1, records: [good, null, { id: "x" }, { ...good, id: "bad", result: { folders: [{}] } }] }),
    );
    storage.setItem("tallyvane-buyer-settings", JSON.stringify({ version: 1, buyers: [buyer, { id: 3, name: "x" }] }));
    storage.setItem("tallyvane-buyer-selection", JSON.stringify({ version: 1, selectedBuyerIds: ["1-a", 7, null] }));
    expect(loadHistory(storage)).toEqual([good]);
    expect(loadBuyers(storage)).toEqual([buyer]);
    expect(loadBuyerSelection(storage)).toEqual(["1-a"]);
  });
});

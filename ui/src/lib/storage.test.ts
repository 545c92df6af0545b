import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage, record, result } from "../test/fixtures";
import type { Buyer, HistoryRecord } from "./types";
import {
  backupKeyPrefix,
  confirmWrite,
  loadAuthState,
  loadBuyers,
  loadBuyerSelection,
  loadDemoMode,
  loadHistory,
  loadOnboarding,
  probeStorage,
  saveAuthState,
  saveBuyerSelection,
  saveDemoMode,
  storeBuyers,
  storeHistory,
} from "./storage";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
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
    load: (s: Storage) => loadHistory(s).value,
    save: (v: HistoryRecord[], s: Storage) => storeHistory(v, s) !== null,
    fallback: [],
    failure: "Failed to save history to localStorage",
  },
  {
    name: "buyers",
    key: "tallyvane-buyer-settings",
    value: [buyer],
    stored: (v: unknown) => ({ version: 1, buyers: v }),
    load: (s: Storage) => loadBuyers(s).value,
    save: (v: Buyer[], s: Storage) => storeBuyers(v, s) !== null,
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
    expect(loadHistory(storage).value).toEqual([good]);
    expect(loadBuyers(storage).value).toEqual([buyer]);
    expect(loadBuyerSelection(storage)).toEqual(["1-a"]);
  });
});

const NOW = 1735689600123;
const backupKeys = (key: string) =>
  Array.from({ length: storage.length }, (_, i) => storage.key(i)!).filter((k) => k.startsWith(backupKeyPrefix(key)));

// The two records whose loss the user is told of.
const guarded = [
  { name: "history", key: "tallyvane-history", field: "records", load: loadHistory, sample: [record("old", result())] },
  { name: "buyer settings", key: "tallyvane-buyer-settings", field: "buyers", load: loadBuyers, sample: [buyer] },
] as const;

describe.each(guarded)("a $name value the page cannot read", (g) => {
  const unreadable = [
    ["of version 2", JSON.stringify({ version: 2, [g.field]: g.sample })],
    ["that does not parse", `{"version":1,"${g.field}":[`],
    ["of the wrong shape", JSON.stringify({ version: 1, [g.field]: { not: "a list" } })],
    ["that is no object", "[1,2,3]"],
    ["without its list", JSON.stringify({ version: 1 })],
  ];

  it.each(unreadable)("%s is copied unchanged to a backup key, and the page starts empty", (_what, raw) => {
    storage.setItem(g.key, raw);
    const loaded = g.load(storage, NOW);
    expect(loaded.value).toEqual([]);
    expect(loaded.locked).toBe(false);
    expect(loaded.backup).toEqual({ key: `${g.key}.unreadable-${NOW}`, text: raw });
    expect(storage.getItem(`${g.key}.unreadable-${NOW}`)).toBe(raw);
    // Nothing is written to the key itself by loading it.
    expect(storage.getItem(g.key)).toBe(raw);
  });

  it.each(unreadable)("%s is copied once: a second start finds the copy and makes none", (_what, raw) => {
    storage.setItem(g.key, raw);
    expect(g.load(storage, NOW).backup).toBeDefined();
    const again = g.load(storage, NOW + 5000);
    expect(again.backup).toBeUndefined();
    expect(again.locked).toBe(false);
    expect(backupKeys(g.key)).toEqual([`${g.key}.unreadable-${NOW}`]);
  });

  it("keeps another unreadable value under a backup key of its own, never over an older one", () => {
    storage.setItem(`${g.key}.unreadable-${NOW}`, "an older unreadable value");
    storage.setItem(g.key, "not json");
    expect(g.load(storage, NOW).backup?.key).toBe(`${g.key}.unreadable-${NOW + 1}`);
    expect(storage.getItem(`${g.key}.unreadable-${NOW}`)).toBe("an older unreadable value");
    expect(storage.getItem(`${g.key}.unreadable-${NOW + 1}`)).toBe("not json");
  });

  it("keeps what it can use of a list with unusable entries, and the whole old value aside", () => {
    const raw = JSON.stringify({ version: 1, [g.field]: [...g.sample, { id: 7 }] });
    storage.setItem(g.key, raw);
    const loaded = g.load(storage, NOW);
    expect(loaded.value).toEqual(g.sample);
    expect(storage.getItem(`${g.key}.unreadable-${NOW}`)).toBe(raw);
  });

  it("makes no copy of a value it reads whole, nor of a missing one", () => {
    expect(g.load(storage, NOW)).toEqual({ value: [], locked: false });
    storage.setItem(g.key, JSON.stringify({ version: 1, [g.field]: g.sample }));
    expect(g.load(storage, NOW)).toEqual({ value: g.sample, locked: false });
    expect(backupKeys(g.key)).toEqual([]);
  });

  it("locks the key when the copy is refused, so that no save destroys the only copy", () => {
    storage.setItem(g.key, "not json");
    storage.failWrites = true;
    expect(g.load(storage, NOW)).toEqual({ value: [], locked: true });
    expect(storage.getItem(g.key)).toBe("not json");
  });

  it("locks the key when storage cannot be read at all", () => {
    storage.failReads = true;
    expect(g.load(storage, NOW)).toEqual({ value: [], locked: true });
  });
});

describe("stored skipped files", () => {
  const withSkipped = (skipped: unknown[]) => {
    const r = record("s", { ...result(), skipped_files: skipped as never, total_skipped: skipped.length });
    storage.setItem("tallyvane-history", JSON.stringify({ version: 1, records: [r] }));
    return r;
  };

  it("load with and without a reason", () => {
    const r = withSkipped([
      { file_name: "a.txt", file_path: "/a.txt", extension: ".txt" },
      { file_name: "b.txt", file_path: "/b.txt", extension: ".txt", reason: null },
      { file_name: "../c.pdf", file_path: "../c.pdf", extension: ".pdf", reason: "路径不安全，未解压" },
    ]);
    expect(loadHistory(storage, NOW)).toEqual({ value: [r], locked: false });
  });

  it("make a record unreadable when a reason is no text", () => {
    withSkipped([{ file_name: "a.txt", file_path: "/a.txt", extension: ".txt", reason: 3 }]);
    const loaded = loadHistory(storage, NOW);
    expect(loaded.value).toEqual([]);
    expect(loaded.backup).toBeDefined();
  });
});

describe("the other records never throw on what they find", () => {
  const oddities = ["null", "[]", '"text"', "7", "{}", '{"version":1,"selectedBuyerIds":"x"}', '{"version":2,"state":"x"}',
    '{"version":2,"state":{"isLoggedIn":"yes","user":null}}', '{"version":2,"state":{"isLoggedIn":true,"user":{"id":"7","account":"a","nickname":{}}}}',
    '{"version":1,"hasSeenWelcome":1}', '{"version":1,"enabled":null}'];
  const loaders = [
    ["tallyvane-buyer-selection", () => loadBuyerSelection(storage), []],
    ["tallyvane-auth", () => loadAuthState(storage), { isLoggedIn: false, user: null }],
    ["tallyvane-onboarding", () => loadOnboarding(storage), { version: 1, hasSeenWelcome: false }],
    ["tallyvane-demo-mode", () => loadDemoMode(storage), { version: 1, enabled: false, unlocked: false }],
  ] as const;

  it.each(loaders)("%s reads anything else as its default", (key, load, fallback) => {
    for (const raw of oddities) {
      storage.setItem(key, raw);
      expect(load()).toEqual(fallback);
    }
    expect(backupKeys(key)).toEqual([]);
  });
});

describe("confirming a write", () => {
  it("holds when the value is still there at every check", async () => {
    storage.setItem("k", "v");
    await expect(confirmWrite("k", "v", { storage, delays: [1, 3] })).resolves.toBe(true);
  });

  it("fails when the web view puts the old value back after taking the write", async () => {
    storage.setItem("k", "old");
    storage.revertWrites = true;
    storage.setItem("k", "new");
    expect(storage.getItem("k")).toBe("new");
    await expect(confirmWrite("k", "new", { storage, delays: [1, 3] })).resolves.toBe(false);
    expect(storage.getItem("k")).toBe("old");
  });

  it("leaves a write that a newer one superseded to the newer one's check", async () => {
    storage.setItem("k", "newer");
    await expect(confirmWrite("k", "older", { storage, delays: [1], superseded: () => true })).resolves.toBe(true);
  });

  it("fails when storage cannot be read back", async () => {
    storage.setItem("k", "v");
    storage.failReads = true;
    await expect(confirmWrite("k", "v", { storage, delays: [1] })).resolves.toBe(false);
  });

  it("reports a refused save at once when the value does not read back", () => {
    const reading = new MemoryStorage();
    reading.getItem = () => "something else";
    expect(storeHistory([], reading)).toBeNull();
    expect(console.error).toHaveBeenCalledWith("[ERROR]", "Failed to save history to localStorage", expect.anything());
  });
});

describe("the start-up probe", () => {
  it("finds a storage that keeps writes writable, and leaves no trace", async () => {
    await expect(probeStorage(storage, [1, 3])).resolves.toBe(true);
    expect(storage.length).toBe(0);
  });

  it.each([
    ["throws on every write", (s: MemoryStorage) => (s.failWrites = true)],
    ["undoes every write a moment later", (s: MemoryStorage) => (s.revertWrites = true)],
    ["cannot be read", (s: MemoryStorage) => (s.failReads = true)],
  ])("finds a storage that %s unwritable", async (_what, breakIt) => {
    breakIt(storage);
    await expect(probeStorage(storage, [1, 3])).resolves.toBe(false);
  });
});

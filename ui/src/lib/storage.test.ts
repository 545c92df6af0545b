import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../test/fakePlatform";
import { MemoryStorage, record, result } from "../test/fixtures";
import { BUYERS_KEY, HISTORY_KEY, loadAuthState, PageStore, saveAuthState } from "./storage";

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const open = () => PageStore.open(fake.platform);
const commandsSent = () => fake.store.calls.map((c) => c.command).filter((c) => c !== "load_page_store");

const buyer = { id: "1-a", name: "甲公司", taxId: "91110000MA01ABCD2X" };

// Each record kept as one value: its key, the stored form of a sample value, the reader, the writer and the default.
const values = [
  {
    name: "buyers",
    key: "tallyvane-buyer-settings",
    value: [buyer],
    stored: (v: unknown) => ({ version: 1, buyers: v }),
    load: (s: PageStore) => s.loadBuyers(),
    save: (s: PageStore, v: unknown) => s.saveBuyers(v as never),
    fallback: [],
    failure: "Failed to save buyer settings to localStorage",
  },
  {
    name: "buyer selection",
    key: "tallyvane-buyer-selection",
    value: ["1-a", "2-b"],
    stored: (v: unknown) => ({ version: 1, selectedBuyerIds: v }),
    load: (s: PageStore) => s.loadBuyerSelection(),
    save: (s: PageStore, v: unknown) => s.saveBuyerSelection(v as never),
    fallback: [],
    failure: "Failed to save buyer selection to localStorage",
  },
  {
    name: "demo mode",
    key: "tallyvane-demo-mode",
    value: { version: 1, enabled: true, unlocked: true },
    stored: (v: unknown) => v,
    load: (s: PageStore) => s.loadDemoMode(),
    save: (s: PageStore, v: unknown) => s.saveDemoMode(v as never),
    fallback: { version: 1, enabled: false, unlocked: false },
    failure: "Failed to save demo mode settings to localStorage",
  },
  {
    name: "onboarding",
    key: "tallyvane-onboarding",
    value: { version: 1, hasSeenWelcome: true },
    stored: (v: unknown) => v,
    load: (s: PageStore) => s.loadOnboarding(),
    save: (s: PageStore, v: unknown) => s.saveOnboarding(v as never),
    fallback: { version: 1, hasSeenWelcome: false },
    failure: "Failed to save onboarding state to localStorage",
  },
] as const;

describe.each(values)("the $name record", (r) => {
  it("is written whole as compact JSON with its version first, and read back at the next start", async () => {
    const store = await open();
    expect(r.load(store)).toEqual(r.fallback);
    await expect(r.save(store, r.value)).resolves.toBe(true);
    expect(fake.store.calls.at(-1)).toEqual({ command: "save_page_value", args: { key: r.key, value: JSON.stringify(r.stored(r.value)) } });
    // This run reads what it wrote; the next start reads it from the store.
    expect(r.load(store)).toEqual(r.value);
    expect(r.load(await open())).toEqual(r.value);
  });

  it.each([
    ["unparsable", "{not json"],
    ["not an object", "42"],
    ["of another version", "OTHER_VERSION"],
    ["without its content", "NO_CONTENT"],
  ])("reads as the default when %s", async (_what, raw) => {
    const stored = r.stored(r.value) as { version: number };
    const text =
      raw === "OTHER_VERSION"
        ? JSON.stringify({ ...stored, version: stored.version + 1 })
        : raw === "NO_CONTENT"
          ? JSON.stringify({ version: stored.version })
          : raw;
    fake.store.seedValue(r.key, text);
    expect(r.load(await open())).toEqual(r.fallback);
  });

  it("logs its text and answers false when the store refuses the write, and this run still reads the change", async () => {
    const store = await open();
    fake.store.state.refusal = "数据保存失败: database or disk is full (sqlite 13)";
    await expect(r.save(store, r.value)).resolves.toBe(false);
    expect(console.error).toHaveBeenCalledWith("[ERROR]", r.failure, "数据保存失败: database or disk is full (sqlite 13)");
    expect(r.load(store)).toEqual(r.value);
  });
});

describe("the skipped update version", () => {
  it("is stored as plain text", async () => {
    const store = await open();
    expect(store.loadSkippedVersion()).toBeNull();
    await store.saveSkippedVersion("1.7.0");
    expect(fake.store.text("version_skipped")).toBe("1.7.0");
    expect((await open()).loadSkippedVersion()).toBe("1.7.0");
  });
});

describe("the history", () => {
  it("is read newest first, and each change writes only the records it touches", async () => {
    const older = record("older", result());
    const newer = record("newer", result());
    fake.store.seedHistory([newer, older]);
    const store = await open();
    expect(store.history).toEqual([newer, older]);

    const added = record("added", result());
    await store.addHistoryRecord(added);
    await store.replaceHistoryRecord({ ...older, remark: "差旅" });
    await store.deleteHistoryRecords([newer.id]);
    expect(fake.store.calls.slice(1)).toEqual([
      { command: "add_history_record", args: { id: added.id, record: JSON.stringify(added) } },
      { command: "replace_history_record", args: { id: older.id, record: JSON.stringify({ ...older, remark: "差旅" }) } },
      { command: "delete_history_records", args: { ids: [newer.id] } },
    ]);
    expect((await open()).history).toEqual([added, { ...older, remark: "差旅" }]);
  });

  it("loads stored skipped files with and without a reason", async () => {
    const skipped = [
      { file_name: "a.txt", file_path: "/a.txt", extension: ".txt" },
      { file_name: "b.txt", file_path: "/b.txt", extension: ".txt", reason: null },
      { file_name: "../c.pdf", file_path: "../c.pdf", extension: ".pdf", reason: "路径不安全，未解压" },
    ];
    const r = record("s", { ...result(), skipped_files: skipped, total_skipped: 3 });
    fake.store.seedHistory([r]);
    expect((await open()).history).toEqual([r]);
  });

  const good = record("good", result());
  const unreadableRows = [
    ["does not parse", { id: "a", record: '{"id":"a",' }],
    ["is no object", { id: "b", record: "[1,2]" }],
    ["lacks its result", { id: "c", record: JSON.stringify({ ...good, id: "c", result: undefined }) }],
    ["has a folder the page cannot show", { id: "d", record: JSON.stringify({ ...good, id: "d", result: { ...result(), folders: [{}] } }) }],
    ["has a skipped file whose reason is no text", { id: "e", record: JSON.stringify({ ...good, id: "e", result: { ...result(), skipped_files: [{ file_name: "a", file_path: "/a", extension: "", reason: 3 }] } }) }],
    ["carries another id than its row", { id: "f", record: JSON.stringify({ ...good, id: "not-f" }) }],
  ] as const;

  it.each(unreadableRows)("keeps a record that %s aside in the store, unchanged, and tells once", async (_what, row) => {
    fake.store.seedRows([{ id: good.id, record: JSON.stringify(good) }, row]);
    const store = await open();
    expect(store.history).toEqual([good]);
    expect(fake.store.unreadable).toEqual([{ key: HISTORY_KEY, value: row.record }]);
    expect(store.takeNotice(HISTORY_KEY)).toEqual({ setAside: true, saveFailed: false, unreadable: null });
    expect(store.takeNotice(HISTORY_KEY)).toEqual({ setAside: false, saveFailed: false, unreadable: null });
    // The next start finds nothing more to set aside and tells nothing.
    const again = await open();
    expect(again.history).toEqual([good]);
    expect(again.takeNotice(HISTORY_KEY)).toEqual({ setAside: false, saveFailed: false, unreadable: null });
  });

  it("leaves unreadable records where they are, untold, when the store refuses to move them", async () => {
    fake.store.seedRows([{ id: "a", record: "{" }]);
    fake.store.state.refusal = "数据保存失败: attempt to write a readonly database (sqlite 8)";
    const store = await open();
    expect(store.history).toEqual([]);
    expect(fake.store.unreadable).toEqual([]);
    expect(store.takeNotice(HISTORY_KEY).setAside).toBe(false);
  });
});

describe("a buyer list the page cannot read", () => {
  it.each([
    ["of version 2", JSON.stringify({ version: 2, buyers: [buyer] })],
    ["that does not parse", '{"version":1,"buyers":['],
    ["of the wrong shape", JSON.stringify({ version: 1, buyers: { not: "a list" } })],
    ["without its list", JSON.stringify({ version: 1 })],
  ])("%s is kept aside unchanged, the page starts without buyers and tells once", async (_what, raw) => {
    fake.store.seedValue(BUYERS_KEY, raw);
    const store = await open();
    expect(store.loadBuyers()).toEqual([]);
    expect(fake.store.unreadable).toEqual([{ key: BUYERS_KEY, value: raw }]);
    expect(fake.store.text(BUYERS_KEY)).toBeUndefined();
    expect(store.takeNotice(BUYERS_KEY)).toEqual({ setAside: true, saveFailed: false, unreadable: null });
    expect((await open()).takeNotice(BUYERS_KEY).setAside).toBe(false);
  });

  it("with unusable entries is kept aside whole, and what the page can use stays stored in its place", async () => {
    const raw = JSON.stringify({ version: 1, buyers: [buyer, { id: 7 }] });
    fake.store.seedValue(BUYERS_KEY, raw);
    const store = await open();
    expect(store.loadBuyers()).toEqual([buyer]);
    expect(fake.store.unreadable).toEqual([{ key: BUYERS_KEY, value: raw }]);
    expect(fake.store.value(BUYERS_KEY)).toEqual({ version: 1, buyers: [buyer] });
    expect((await open()).loadBuyers()).toEqual([buyer]);
  });

  it("is never overwritten in a run whose move failed: the user is told that buyers are not saved", async () => {
    const raw = JSON.stringify({ version: 2, buyers: [] });
    fake.store.seedValue(BUYERS_KEY, raw);
    fake.store.state.refusal = "数据保存失败: database is locked (sqlite 5)";
    const store = await open();
    expect(store.takeNotice(BUYERS_KEY)).toEqual({ setAside: false, saveFailed: true, unreadable: null });
    // The store takes writes again, but the key stays locked for this run.
    fake.store.state.refusal = null;
    await expect(store.saveBuyers([buyer])).resolves.toBe(false);
    expect(fake.store.text(BUYERS_KEY)).toBe(raw);
    expect(commandsSent()).toEqual(["set_aside_page_value"]);
  });
});

describe("what the store tells at start", () => {
  it("names the values it kept aside while copying an earlier version's records, once", async () => {
    fake.store.state.setAside = [HISTORY_KEY, BUYERS_KEY];
    const store = await open();
    expect(store.takeNotice(HISTORY_KEY).setAside).toBe(true);
    expect(store.takeNotice(BUYERS_KEY).setAside).toBe(true);
    expect((await open()).takeNotice(HISTORY_KEY).setAside).toBe(false);
  });

  it("tells that nothing can be saved when its trial write failed, and the stored records still read", async () => {
    const kept = record("kept", result());
    fake.store.seedHistory([kept]);
    fake.store.seedValue(BUYERS_KEY, { version: 1, buyers: [buyer] });
    fake.store.state.saveError = "数据保存失败: database or disk is full (sqlite 13)";
    const store = await open();
    expect(store.history).toEqual([kept]);
    expect(store.loadBuyers()).toEqual([buyer]);
    expect(store.takeNotice(HISTORY_KEY)).toEqual({ setAside: false, saveFailed: true, unreadable: null });
  });

  it("that it cannot be read now gives the defaults with the reason: history records are still written one by one, no other value", async () => {
    fake.store.seedValue(BUYERS_KEY, { version: 1, buyers: [buyer] });
    fake.store.seedValue("tallyvane-onboarding", { version: 1, hasSeenWelcome: true });
    fake.store.state.readError = "数据库正被其他程序使用";
    const store = await open();
    expect(store.history).toEqual([]);
    expect(store.loadBuyers()).toEqual([]);
    expect(store.takeNotice(HISTORY_KEY)).toEqual({ setAside: false, saveFailed: false, unreadable: "数据库正被其他程序使用" });
    // The lock ended: a new record is stored, the unread values are not replaced.
    const added = record("new", result());
    await expect(store.addHistoryRecord(added)).resolves.toBe(true);
    await expect(store.saveBuyers([])).resolves.toBe(false);
    await expect(store.saveOnboarding({ version: 1, hasSeenWelcome: false })).resolves.toBe(false);
    await expect(store.saveSkippedVersion("1.7.0")).resolves.toBe(false);
    expect(commandsSent()).toEqual(["add_history_record"]);
    expect(fake.store.value(BUYERS_KEY)).toEqual({ version: 1, buyers: [buyer] });
    expect(fake.store.value("tallyvane-onboarding")).toEqual({ version: 1, hasSeenWelcome: true });
  });

  it("gives the defaults when the load itself fails, tells why, and then writes nothing at all", async () => {
    fake.store.seedValue(BUYERS_KEY, { version: 1, buyers: [buyer] });
    fake.store.state.loadFailure = "command load_page_store failed: bad_alloc";
    const store = await open();
    expect(store.history).toEqual([]);
    expect(store.loadBuyers()).toEqual([]);
    expect(store.takeNotice(HISTORY_KEY).unreadable).toBe("command load_page_store failed: bad_alloc");
    await expect(store.saveBuyers([])).resolves.toBe(false);
    await expect(store.addHistoryRecord(record("new", result()))).resolves.toBe(false);
    expect(commandsSent()).toEqual([]);
    expect(fake.store.value(BUYERS_KEY)).toEqual({ version: 1, buyers: [buyer] });
  });
});

describe("the sign-in state in the web view's local storage", () => {
  const user = { id: "7", account: "a@b.cn", nickname: "小王" };

  it("is written with its version and read back; version 1 and odd values read as signed out", () => {
    const storage = new MemoryStorage();
    expect(saveAuthState({ isLoggedIn: true, user }, storage)).toBe(true);
    expect(storage.getItem("tallyvane-auth")).toBe(JSON.stringify({ version: 2, state: { isLoggedIn: true, user } }));
    expect(loadAuthState(storage)).toEqual({ isLoggedIn: true, user });
    for (const raw of [
      JSON.stringify({ version: 1, state: { isLoggedIn: true, user } }),
      '{"version":2,"state":{"isLoggedIn":"yes","user":null}}',
      '{"version":2,"state":{"isLoggedIn":true,"user":{"id":"7","account":"a","nickname":{}}}}',
      "{",
    ]) {
      storage.setItem("tallyvane-auth", raw);
      expect(loadAuthState(storage)).toEqual({ isLoggedIn: false, user: null });
    }
  });

  it("reads as signed out when storage cannot be read, and logs a refused write", () => {
    const storage = new MemoryStorage();
    storage.failReads = true;
    expect(loadAuthState(storage)).toEqual({ isLoggedIn: false, user: null });
    storage.failWrites = true;
    expect(saveAuthState({ isLoggedIn: false, user: null }, storage)).toBe(false);
    expect(console.error).toHaveBeenCalledWith("[ERROR]", "Failed to save auth state to localStorage", expect.anything());
  });
});

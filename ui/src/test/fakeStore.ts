import type { HistoryRecord } from "../lib/types";
import type { PageStoreContent } from "../platform";

type Args = Record<string, unknown> | undefined;
const HISTORY = "tallyvane-history";

/**
 * The program's store in memory, answering the page's store commands and
 * its load as the host does: the history one row per record (newest first),
 * each other record one value, unreadable values kept aside. Tests seed it,
 * read it and make it refuse writes.
 */
export function createFakeStore() {
  let rows: Array<{ id: string; record: string }> = [];
  const values = new Map<string, string>();
  const unreadable: Array<{ key: string; value: string }> = [];
  const state = {
    /** Keys whose values the host set aside at open, told by the next load. */
    setAside: [] as string[],
    /** The trial write at load failed with this reason. */
    saveError: null as string | null,
    /** Every write fails with this reason. */
    refusal: null as string | null,
    /** The load itself fails with this reason. */
    loadFailure: null as string | null,
    /** The load answers that the stored records cannot be read now, for this reason. */
    readError: null as string | null,
  };

  const write = (change: () => void) => {
    if (state.refusal !== null) throw state.refusal;
    change();
    return null;
  };
  const ids = (args: Args) => args!.ids as string[];
  const text = (args: Args, key: string) => args![key] as string;

  // A stored text as the host's load hands it over: its value, undefined when it is no JSON.
  const valueOf = (text: string): unknown => {
    try {
      return JSON.parse(text);
    } catch {
      return undefined;
    }
  };
  const load = (): PageStoreContent => {
    if (state.loadFailure !== null) throw state.loadFailure;
    if (state.readError !== null) return { history: [], values: {}, set_aside: [], save_error: null, read_error: state.readError };
    return {
      history: rows.map((row) => ({ id: row.id, record: valueOf(row.record) })),
      values: Object.fromEntries(values),
      set_aside: state.setAside.splice(0),
      save_error: state.saveError,
      read_error: null,
    };
  };

  const commands: Record<string, (args: Args) => unknown> = {
    add_history_record: (args) => write(() => rows.unshift({ id: text(args, "id"), record: text(args, "record") })),
    replace_history_record: (args) =>
      write(() => {
        const row = rows.find((r) => r.id === text(args, "id"));
        if (row) row.record = text(args, "record");
      }),
    delete_history_records: (args) => write(() => (rows = rows.filter((r) => !ids(args).includes(r.id)))),
    set_aside_history_records: (args) =>
      write(() => {
        for (const row of rows.filter((r) => ids(args).includes(r.id))) unreadable.push({ key: HISTORY, value: row.record });
        rows = rows.filter((r) => !ids(args).includes(r.id));
      }),
    save_page_value: (args) => write(() => values.set(text(args, "key"), text(args, "value"))),
    set_aside_page_value: (args) =>
      write(() => {
        const key = text(args, "key");
        if (values.get(key) !== text(args, "value")) return;
        unreadable.push({ key, value: text(args, "value") });
        const replacement = args!.replacement as string | null;
        if (replacement === null) values.delete(key);
        else values.set(key, replacement);
      }),
  };

  const calls: Array<{ command: string; args: Args }> = [];

  return {
    commands,
    /** The store's commands the page sent, its load ("load_page_store") among them, in order. */
    calls,
    call(command: string, args: Args) {
      calls.push({ command, args });
      return commands[command](args);
    },
    load() {
      calls.push({ command: "load_page_store", args: undefined });
      return load();
    },
    state,
    unreadable,
    seedHistory(records: HistoryRecord[]) {
      rows = records.map((r) => ({ id: r.id, record: JSON.stringify(r) }));
    },
    /** Rows as the store holds them, texts the page may not be able to read included. */
    seedRows(list: Array<{ id: string; record: string }>) {
      rows = list.map((row) => ({ ...row }));
    },
    /** Stores a text as it is, anything else as its JSON text. */
    seedValue(key: string, value: unknown) {
      values.set(key, typeof value === "string" ? value : JSON.stringify(value));
    },
    history: (): HistoryRecord[] => rows.map((row) => JSON.parse(row.record)),
    /** The stored text of `key`, or undefined. */
    text: (key: string) => values.get(key),
    /** The stored value of `key` as JSON, or null. */
    value: (key: string): unknown => {
      const stored = values.get(key);
      return stored === undefined ? null : JSON.parse(stored);
    },
  };
}

export type FakeStore = ReturnType<typeof createFakeStore>;

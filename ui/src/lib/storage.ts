import type { PageStoreContent, Platform } from "../platform";
import { logger } from "./logger";
import type { Buyer, HistoryRecord, UserInfo } from "./types";

// The page's records. The program keeps them in a store of its own: the
// page reads the whole store once at start, before it shows anything, and
// writes each change through a command that answers only once the change is
// stored, or with the reason it is not. The history is written one record
// at a time, every other record whole under its key. A value the page
// cannot read is moved aside in the store, unchanged, before anything could
// replace it. The sign-in state alone stays in the web view's local
// storage: the program keeps the sign-in itself in its login file.

interface StoredRecord<T> {
  key: string;
  version: number;
  /** Field that holds the content beside "version"; none for whole-object records. */
  field?: string;
  fallback: () => T;
  failureText: string;
  /** Checks the shape of a read value; a value that fails reads as the default. */
  valid: (value: unknown) => boolean;
  /** For a list: whether the page can use one entry; entries it cannot use are left out. */
  usable?: (entry: unknown) => boolean;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

const parse = (text: string): unknown => {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

/**
 * The value a stored text holds: `whole` is false when entries of a list had
 * to be left out. Null when the text is no value of the record at all (it
 * does not parse, has another version or the wrong shape).
 */
function decode<T>(record: StoredRecord<T>, raw: string): { value: T; whole: boolean } | null {
  const parsed = parse(raw);
  if (!isObject(parsed) || parsed.version !== record.version) return null;
  const value = record.field ? parsed[record.field] : parsed;
  if (!record.valid(value)) return null;
  if (!record.usable) return { value: value as T, whole: true };
  const entries = value as unknown[];
  const kept = entries.filter(record.usable);
  return { value: kept as T, whole: kept.length === entries.length };
}

const textOf = <T>(record: StoredRecord<T>, value: T) =>
  JSON.stringify(record.field ? { version: record.version, [record.field]: value } : value);

const isList = (value: unknown) => Array.isArray(value);
const isText = (value: unknown) => typeof value === "string";
const isNumber = (value: unknown) => typeof value === "number" && Number.isFinite(value);
/** Absent, null or a text: the optional texts of the records. */
const isOptionalText = (value: unknown) => value === undefined || value === null || typeof value === "string";

function isInvoice(item: unknown): boolean {
  return (
    isObject(item) &&
    isText(item.file_path) &&
    isText(item.file_name) &&
    (item.amount === null || isNumber(item.amount)) &&
    isOptionalText(item.invoice_number) &&
    isOptionalText(item.buyer_name) &&
    isOptionalText(item.buyer_tax_id) &&
    isOptionalText(item.category)
  );
}

function isFolder(item: unknown): boolean {
  return (
    isObject(item) &&
    isText(item.folder_name) &&
    isText(item.folder_path) &&
    Array.isArray(item.invoices) &&
    item.invoices.every(isInvoice)
  );
}

// "reason" came later than the other keys: a stored file without it is
// an ordinary skipped file.
function isSkippedFile(item: unknown): boolean {
  return isObject(item) && isText(item.file_name) && isText(item.file_path) && isText(item.extension) && isOptionalText(item.reason);
}

/** What the page reads of a stored record: a record that fails this cannot be shown. */
function isHistoryRecord(item: unknown): item is HistoryRecord {
  if (!isObject(item)) return false;
  const result = item.result;
  return (
    isText(item.id) &&
    isNumber(item.timestamp) &&
    isText(item.sourceType) &&
    isText(item.sourcePath) &&
    isText(item.sourceName) &&
    (item.selectedBuyerIds === undefined || (Array.isArray(item.selectedBuyerIds) && item.selectedBuyerIds.every(isText))) &&
    (item.remark === undefined || isText(item.remark)) &&
    isObject(result) &&
    Array.isArray(result.folders) &&
    result.folders.every(isFolder) &&
    isNumber(result.grand_total) &&
    isNumber(result.total_files) &&
    isNumber(result.total_success) &&
    isNumber(result.total_failed) &&
    (result.skipped_files === undefined || (Array.isArray(result.skipped_files) && result.skipped_files.every(isSkippedFile))) &&
    (result.total_skipped === undefined || isNumber(result.total_skipped))
  );
}

function isBuyer(item: unknown): boolean {
  return isObject(item) && isText(item.id) && isText(item.name) && isText(item.taxId);
}

/** The history's key: the program keeps each of its records on its own. */
export const HISTORY_KEY = "tallyvane-history";
const HISTORY_FAILURE = "Failed to save history to localStorage";

const buyers: StoredRecord<Buyer[]> = {
  key: "tallyvane-buyer-settings",
  version: 1,
  field: "buyers",
  fallback: () => [],
  failureText: "Failed to save buyer settings to localStorage",
  valid: isList,
  usable: isBuyer,
};

export const BUYERS_KEY = buyers.key;

const buyerSelection: StoredRecord<string[]> = {
  key: "tallyvane-buyer-selection",
  version: 1,
  field: "selectedBuyerIds",
  fallback: () => [],
  failureText: "Failed to save buyer selection to localStorage",
  valid: isList,
  usable: isText,
};

// The sidebar shows the user's nickname and account as they are stored.
const isUserInfo = (value: unknown) => isObject(value) && isText(value.id) && isText(value.account) && isText(value.nickname);

export interface AuthState {
  isLoggedIn: boolean;
  user: UserInfo | null;
}

const auth: StoredRecord<AuthState> = {
  key: "tallyvane-auth",
  version: 2,
  field: "state",
  fallback: () => ({ isLoggedIn: false, user: null }),
  failureText: "Failed to save auth state to localStorage",
  valid: (value) => isObject(value) && typeof value.isLoggedIn === "boolean" && (value.user === null || isUserInfo(value.user)),
};

export interface DemoModeSettings {
  version: 1;
  enabled: boolean;
  unlocked: boolean;
}

const demoMode: StoredRecord<DemoModeSettings> = {
  key: "tallyvane-demo-mode",
  version: 1,
  fallback: () => ({ version: 1, enabled: false, unlocked: false }),
  failureText: "Failed to save demo mode settings to localStorage",
  valid: (value) => isObject(value) && typeof value.enabled === "boolean" && typeof value.unlocked === "boolean",
};

export interface OnboardingState {
  version: 1;
  hasSeenWelcome: boolean;
}

const onboarding: StoredRecord<OnboardingState> = {
  key: "tallyvane-onboarding",
  version: 1,
  fallback: () => ({ version: 1, hasSeenWelcome: false }),
  failureText: "Failed to save onboarding state to localStorage",
  valid: (value) => isObject(value) && typeof value.hasSeenWelcome === "boolean",
};

const SKIPPED_VERSION_KEY = "version_skipped";

// ---------------------------------------------------------------------------
// The sign-in state, in the web view's local storage.

export function loadAuthState(storage?: Storage): AuthState {
  try {
    const raw = (storage ?? window.localStorage).getItem(auth.key);
    return (raw === null ? null : decode(auth, raw)?.value) ?? auth.fallback();
  } catch {
    return auth.fallback();
  }
}

export function saveAuthState(state: AuthState, storage?: Storage): boolean {
  try {
    (storage ?? window.localStorage).setItem(auth.key, textOf(auth, state));
    return true;
  } catch (error) {
    logger.error(auth.failureText, error);
    return false;
  }
}

// ---------------------------------------------------------------------------
// The program's store.

/** The stored records the page can show, and the ids of those it cannot. */
function readHistory(rows: PageStoreContent["history"]) {
  const records: HistoryRecord[] = [];
  const unreadable: string[] = [];
  for (const { id, record } of rows) {
    if (isHistoryRecord(record) && record.id === id) records.push(record);
    else unreadable.push(id);
  }
  return { records, unreadable };
}

/** What the user is told at start about one of the two lists: at most one toast each. */
export interface StartNotice {
  /** A value the page could not read was moved aside in the store, unchanged. */
  setAside: boolean;
  /** Changes of this run cannot be saved. */
  saveFailed: boolean;
  /** Why the stored records cannot be read now; null when they were read. */
  unreadable: string | null;
}

const noNotice = (): StartNotice => ({ setAside: false, saveFailed: false, unreadable: null });

/**
 * The page's records as the store held them at start, with the writes that
 * keep it up to date. Reads answer what this run last wrote (or what was
 * stored), whether or not the store took it; every write answers whether
 * the store took it, after logging the reason when not.
 */
export class PageStore {
  readonly history: HistoryRecord[];
  private readonly values: Map<string, string>;
  /** Keys whose stored value must not be written in this run: it is kept nowhere else. */
  private readonly locked = new Set<string>();
  /**
   * The stored values could not be read: none of them is written in this
   * run, as this page does not know them. History records are written one
   * by one, which replaces nothing stored.
   */
  private unread = false;
  private readonly notices = new Map<string, StartNotice>([
    [HISTORY_KEY, noNotice()],
    [BUYERS_KEY, noNotice()],
  ]);

  /** `platform` null: the store could not be read, and nothing is written in this run. */
  constructor(
    private readonly platform: Platform | null,
    content: { history?: HistoryRecord[]; values?: Map<string, string> } = {},
  ) {
    this.history = content.history ?? [];
    this.values = content.values ?? new Map();
  }

  /** The start notice of the history or the buyers, answered once. */
  takeNotice(key: string): StartNotice {
    const notice = this.notices.get(key) ?? noNotice();
    this.notices.set(key, noNotice());
    return notice;
  }

  private notice(key: string, change: Partial<StartNotice>) {
    const notice = this.notices.get(key);
    if (notice) Object.assign(notice, change);
  }

  private read<T>(record: StoredRecord<T>): T {
    const raw = this.values.get(record.key);
    return (raw === undefined ? null : decode(record, raw)?.value) ?? record.fallback();
  }

  /** Runs one command of the store: true once it answered, false (after logging `failureText`) when it failed. */
  private async call(failureText: string, command: string, args: Record<string, unknown>): Promise<boolean> {
    if (!this.platform) {
      logger.error(failureText, "the store could not be read at start");
      return false;
    }
    try {
      await this.platform.invoke(command, args);
      return true;
    } catch (error) {
      logger.error(failureText, error);
      return false;
    }
  }

  private saveText(key: string, text: string, failureText: string): Promise<boolean> {
    if (this.unread) {
      logger.error(failureText, `the stored value of ${key} could not be read and is not replaced`);
      return Promise.resolve(false);
    }
    if (this.locked.has(key)) {
      logger.error(failureText, `the stored value of ${key} could not be kept aside and is not replaced`);
      return Promise.resolve(false);
    }
    this.values.set(key, text);
    return this.call(failureText, "save_page_value", { key, value: text });
  }

  private save<T>(record: StoredRecord<T>, value: T): Promise<boolean> {
    return this.saveText(record.key, textOf(record, value), record.failureText);
  }

  addHistoryRecord = (record: HistoryRecord) =>
    this.call(HISTORY_FAILURE, "add_history_record", { id: record.id, record: JSON.stringify(record) });
  replaceHistoryRecord = (record: HistoryRecord) =>
    this.call(HISTORY_FAILURE, "replace_history_record", { id: record.id, record: JSON.stringify(record) });
  deleteHistoryRecords = (ids: string[]) => this.call(HISTORY_FAILURE, "delete_history_records", { ids });

  loadBuyers = () => this.read(buyers);
  saveBuyers = (list: Buyer[]) => this.save(buyers, list);
  loadBuyerSelection = () => this.read(buyerSelection);
  saveBuyerSelection = (ids: string[]) => this.save(buyerSelection, ids);
  loadDemoMode = () => this.read(demoMode);
  saveDemoMode = (settings: DemoModeSettings) => this.save(demoMode, settings);
  loadOnboarding = () => this.read(onboarding);
  saveOnboarding = (state: OnboardingState) => this.save(onboarding, state);
  /** The update version the user chose to skip; null when none is. */
  loadSkippedVersion = () => this.values.get(SKIPPED_VERSION_KEY) ?? null;
  saveSkippedVersion = (version: string) =>
    this.saveText(SKIPPED_VERSION_KEY, version, "Failed to save skipped version to localStorage");

  /**
   * Reads the whole store. Records the page cannot read are first moved
   * aside in the store, unchanged: history records one by one, the buyer
   * list whole (with what the page could read of it stored in its place).
   * When moving the buyer list aside fails, the list is not written in this
   * run, as that would destroy the only copy. Resolves in every case: a
   * store that cannot be read gives the defaults and is told with its
   * reason; the program then refuses or takes each history record written
   * as the store allows (a lock may end), and no other value is written.
   */
  static async open(platform: Platform): Promise<PageStore> {
    let content: PageStoreContent;
    try {
      content = await platform.loadPageStore();
    } catch (error) {
      logger.error("Failed to read the stored records", error);
      const store = new PageStore(null);
      store.notice(HISTORY_KEY, { unreadable: String(error) });
      return store;
    }
    if (content.read_error !== null) {
      logger.error("Failed to read the stored records", content.read_error);
      const store = new PageStore(platform);
      store.unread = true;
      store.notice(HISTORY_KEY, { unreadable: content.read_error });
      return store;
    }
    const { records, unreadable } = readHistory(content.history);
    const store = new PageStore(platform, { history: records, values: new Map(Object.entries(content.values)) });
    for (const key of content.set_aside) store.notice(key, { setAside: true });
    if (content.save_error !== null) {
      logger.error("The store takes no writes", content.save_error);
      store.notice(HISTORY_KEY, { saveFailed: true });
    }
    if (unreadable.length > 0) {
      logger.warn(`${unreadable.length} history records could not be read; they are kept aside in the store`);
      if (await store.call(HISTORY_FAILURE, "set_aside_history_records", { ids: unreadable })) {
        store.notice(HISTORY_KEY, { setAside: true });
      }
    }
    await store.setAsideUnreadableBuyers();
    return store;
  }

  private async setAsideUnreadableBuyers() {
    const raw = this.values.get(BUYERS_KEY);
    const decoded = raw === undefined ? undefined : decode(buyers, raw);
    if (raw === undefined || decoded?.whole) return;
    logger.warn(`${BUYERS_KEY} could not be read; its value is kept aside in the store`);
    const replacement = decoded ? textOf(buyers, decoded.value) : null;
    if (await this.call(buyers.failureText, "set_aside_page_value", { key: BUYERS_KEY, value: raw, replacement })) {
      if (replacement === null) this.values.delete(BUYERS_KEY);
      else this.values.set(BUYERS_KEY, replacement);
      this.notice(BUYERS_KEY, { setAside: true });
    } else {
      this.locked.add(BUYERS_KEY);
      this.notice(BUYERS_KEY, { saveFailed: true });
    }
  }
}

import { logger } from "./logger";
import type { Buyer, HistoryRecord, UserInfo } from "./types";

// Every record the page keeps in local storage: one key each, a JSON value
// carrying a number "version". For most keys anything else reads as the
// default. The history and the buyer settings hold what the user cannot make
// again with a click: a value of theirs that the page cannot read is first
// copied, unchanged, to a backup key and only then replaced (see loadGuarded).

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

/**
 * The value a stored text holds: `whole` is false when entries of a list had
 * to be left out. Null when the text is no value of the record at all (it
 * does not parse, has another version or the wrong shape).
 */
function decode<T>(record: StoredRecord<T>, raw: string): { value: T; whole: boolean } | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!isObject(parsed) || parsed.version !== record.version) return null;
  const value = record.field ? parsed[record.field] : parsed;
  if (!record.valid(value)) return null;
  if (!record.usable) return { value: value as T, whole: true };
  const entries = value as unknown[];
  const kept = entries.filter(record.usable);
  return { value: kept as T, whole: kept.length === entries.length };
}

function read<T>(record: StoredRecord<T>, storage?: Storage): T {
  try {
    const raw = (storage ?? window.localStorage).getItem(record.key);
    if (raw === null) return record.fallback();
    return decode(record, raw)?.value ?? record.fallback();
  } catch {
    return record.fallback();
  }
}

const textOf = <T>(record: StoredRecord<T>, value: T) =>
  JSON.stringify(record.field ? { version: record.version, [record.field]: value } : value);

/**
 * Writes the record; answers the text written, or null (after logging) when
 * storage refuses it: with an exception, or with a read-back that does not
 * give the text. A web view that stores in another process may also undo the
 * write a moment later, which only confirmWrite finds out.
 */
function store<T>(record: StoredRecord<T>, value: T, storage?: Storage): string | null {
  try {
    const target = storage ?? window.localStorage;
    const text = textOf(record, value);
    target.setItem(record.key, text);
    if (target.getItem(record.key) !== text) throw new Error("the written value does not read back");
    return text;
  } catch (error) {
    logger.error(record.failureText, error);
    return null;
  }
}

const write = <T>(record: StoredRecord<T>, value: T, storage?: Storage): boolean => store(record, value, storage) !== null;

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
function isHistoryRecord(item: unknown): boolean {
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

const history: StoredRecord<HistoryRecord[]> = {
  key: "tallyvane-history",
  version: 1,
  field: "records",
  fallback: () => [],
  failureText: "Failed to save history to localStorage",
  valid: isList,
  usable: isHistoryRecord,
};

const buyers: StoredRecord<Buyer[]> = {
  key: "tallyvane-buyer-settings",
  version: 1,
  field: "buyers",
  fallback: () => [],
  failureText: "Failed to save buyer settings to localStorage",
  valid: isList,
  usable: isBuyer,
};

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

/** Save the history or the buyers, answering the text written (for confirmWrite), or null when refused. */
export const storeHistory = (records: HistoryRecord[], storage?: Storage) => store(history, records, storage);
export const storeBuyers = (list: Buyer[], storage?: Storage) => store(buyers, list, storage);

export const loadBuyerSelection = (storage?: Storage) => read(buyerSelection, storage);
export const saveBuyerSelection = (ids: string[], storage?: Storage) =>
  write(buyerSelection, ids, storage);

export const loadAuthState = (storage?: Storage) => read(auth, storage);
export const saveAuthState = (state: AuthState, storage?: Storage) => write(auth, state, storage);

export const loadDemoMode = (storage?: Storage) => read(demoMode, storage);
export const saveDemoMode = (settings: DemoModeSettings, storage?: Storage) =>
  write(demoMode, settings, storage);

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

export const loadOnboarding = (storage?: Storage) => read(onboarding, storage);
export const saveOnboarding = (state: OnboardingState, storage?: Storage) =>
  write(onboarding, state, storage);

const SKIPPED_VERSION_KEY = "version_skipped";

/** The update version the user chose to skip; null when none is, or storage cannot be read. */
export function loadSkippedVersion(storage?: Storage): string | null {
  try {
    return (storage ?? window.localStorage).getItem(SKIPPED_VERSION_KEY);
  } catch {
    return null;
  }
}

export function saveSkippedVersion(version: string, storage?: Storage) {
  try {
    (storage ?? window.localStorage).setItem(SKIPPED_VERSION_KEY, version);
  } catch (error) {
    logger.error("Failed to save skipped version to localStorage", error);
  }
}

// ---------------------------------------------------------------------------
// The history and the buyer settings: unreadable values kept, refused writes
// found out.

/** Where an unreadable value of `key` is kept: the key, ".unreadable-" and the time in milliseconds. */
export const backupKeyPrefix = (key: string) => `${key}.unreadable-`;

/** The start of one of the two guarded records, for the page to act on. */
export interface GuardedLoad<T> {
  /** What the page starts with: the record, what it could use of it, or the default. */
  value: T;
  /**
   * Set when a value the page could not read was copied to a backup key in
   * this load; the copy still has to be confirmed (`confirmWrite`).
   */
  backup?: { key: string; text: string };
  /**
   * True when the key must not be written in this run: its value could not
   * be read at all, or it could not be read and its copy failed, so a save
   * would destroy the only copy.
   */
  locked: boolean;
}

function backupHolding(storage: Storage, key: string, raw: string): string | null {
  const prefix = backupKeyPrefix(key);
  for (let i = 0; i < storage.length; i++) {
    const name = storage.key(i);
    if (name?.startsWith(prefix) && storage.getItem(name) === raw) return name;
  }
  return null;
}

function loadGuarded<T>(record: StoredRecord<T>, storage: Storage | undefined, now: number): GuardedLoad<T> {
  let target: Storage;
  let raw: string | null;
  try {
    target = storage ?? window.localStorage;
    raw = target.getItem(record.key);
  } catch (error) {
    logger.error(`Failed to read ${record.key} from localStorage`, error);
    return { value: record.fallback(), locked: true };
  }
  if (raw === null) return { value: record.fallback(), locked: false };
  const decoded = decode(record, raw);
  if (decoded?.whole) return { value: decoded.value, locked: false };
  // Unreadable, whole or in part: what the page can use, and the old value kept.
  const value = decoded ? decoded.value : record.fallback();
  try {
    // A second start finds the copy made by the first and leaves it alone.
    if (backupHolding(target, record.key, raw) !== null) return { value, locked: false };
    let time = now;
    while (target.getItem(`${backupKeyPrefix(record.key)}${time}`) !== null) time += 1;
    const key = `${backupKeyPrefix(record.key)}${time}`;
    target.setItem(key, raw);
    if (target.getItem(key) !== raw) throw new Error("the copy does not read back");
    logger.warn(`${record.key} could not be read; its value is kept under ${key}`);
    return { value, backup: { key, text: raw }, locked: false };
  } catch (error) {
    logger.error(`Failed to keep the unreadable ${record.key} in localStorage`, error);
    return { value, locked: true };
  }
}

export const loadHistory = (storage?: Storage, now: number = Date.now()) => loadGuarded(history, storage, now);
export const loadBuyers = (storage?: Storage, now: number = Date.now()) => loadGuarded(buyers, storage, now);

export const HISTORY_KEY = history.key;
export const BUYERS_KEY = buyers.key;

/**
 * The times (in milliseconds after a write) at which confirmWrite reads the
 * value back. WebKitGTK answers a write at once from the page's own copy and
 * stores it in its network process; when the store refuses it (a database
 * file made immutable, a read-only folder or file system) setItem does not
 * throw, and the page's copy is put back as the store holds it a few
 * milliseconds later (measured: 3 to 4 ms). A value that has gone again by
 * the last check was not saved. Page tests shorten the delays.
 */
export const confirmTiming = { delays: [5, 50, 250, 1000] };

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Reads `key` back at each of `delays` after a write of `text`: false as
 * soon as it holds something else (the write was refused later), true when
 * it held the text at every check, or when `superseded` says that a newer
 * write of the key took over (that one is checked on its own).
 */
export async function confirmWrite(
  key: string,
  text: string,
  { storage, delays = confirmTiming.delays, superseded = () => false }: { storage?: Storage; delays?: number[]; superseded?: () => boolean } = {},
): Promise<boolean> {
  let waited = 0;
  for (const delay of delays) {
    await wait(Math.max(0, delay - waited));
    waited = delay;
    if (superseded()) return true;
    try {
      if ((storage ?? window.localStorage).getItem(key) !== text) return false;
    } catch {
      return false;
    }
  }
  return true;
}

const PROBE_KEY = "tallyvane-storage-check";

/**
 * Whether storage takes writes at all: a probe value written, confirmed and
 * removed again. Run at start, so that a storage that refuses every write is
 * told before any result is lost.
 */
export async function probeStorage(storage?: Storage, delays: number[] = confirmTiming.delays): Promise<boolean> {
  const text = `${Date.now()}-${Math.random().toString(36).substring(2, 11)}`;
  let target: Storage;
  try {
    target = storage ?? window.localStorage;
    target.setItem(PROBE_KEY, text);
    if (target.getItem(PROBE_KEY) !== text) return false;
  } catch (error) {
    logger.error("Failed to write to localStorage", error);
    return false;
  }
  const kept = await confirmWrite(PROBE_KEY, text, { storage: target, delays });
  try {
    target.removeItem(PROBE_KEY);
  } catch {
    // Nothing is lost: the probe holds no data.
  }
  if (!kept) logger.error("localStorage takes no writes: a written value did not stay");
  return kept;
}

import { logger } from "./logger";
import type { Buyer, HistoryRecord, UserInfo } from "./types";

// Every record the page keeps in local storage: one key each, a JSON value
// carrying a number "version"; anything else reads as the default.

interface StoredRecord<T> {
  key: string;
  version: number;
  /** Field that holds the content beside "version"; none for whole-object records. */
  field?: string;
  fallback: () => T;
  failureText: string;
  /** Checks the shape of a read value; a value that fails reads as the default. */
  valid: (value: unknown) => boolean;
  /** Leaves out entries of a read list that the page cannot use. */
  clean?: (value: T) => T;
}

function read<T>(record: StoredRecord<T>, storage?: Storage): T {
  try {
    const raw = (storage ?? window.localStorage).getItem(record.key);
    if (raw === null) return record.fallback();
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed !== "object" || parsed === null) return record.fallback();
    const stored = parsed as Record<string, unknown>;
    if (stored.version !== record.version) return record.fallback();
    const value = record.field ? stored[record.field] : stored;
    if (!record.valid(value)) return record.fallback();
    return record.clean ? record.clean(value as T) : (value as T);
  } catch {
    return record.fallback();
  }
}

/** Writes the record; answers false (after logging) when storage refuses it. */
function write<T>(record: StoredRecord<T>, value: T, storage?: Storage): boolean {
  try {
    const stored = record.field ? { version: record.version, [record.field]: value } : value;
    (storage ?? window.localStorage).setItem(record.key, JSON.stringify(stored));
    return true;
  } catch (error) {
    logger.error(record.failureText, error);
    return false;
  }
}

const isList = (value: unknown) => Array.isArray(value);

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

function isHistoryRecord(item: unknown): boolean {
  return (
    isObject(item) &&
    typeof item.id === "string" &&
    typeof item.timestamp === "number" &&
    typeof item.sourceName === "string" &&
    isObject(item.result) &&
    Array.isArray(item.result.folders) &&
    item.result.folders.every((f) => isObject(f) && Array.isArray(f.invoices))
  );
}

function isBuyer(item: unknown): boolean {
  return isObject(item) && typeof item.id === "string" && typeof item.name === "string" && typeof item.taxId === "string";
}

const history: StoredRecord<HistoryRecord[]> = {
  key: "tallyvane-history",
  version: 1,
  field: "records",
  fallback: () => [],
  failureText: "Failed to save history to localStorage",
  valid: isList,
  clean: (records) => records.filter(isHistoryRecord),
};

const buyers: StoredRecord<Buyer[]> = {
  key: "tallyvane-buyer-settings",
  version: 1,
  field: "buyers",
  fallback: () => [],
  failureText: "Failed to save buyer settings to localStorage",
  valid: isList,
  clean: (list) => list.filter(isBuyer),
};

const buyerSelection: StoredRecord<string[]> = {
  key: "tallyvane-buyer-selection",
  version: 1,
  field: "selectedBuyerIds",
  fallback: () => [],
  failureText: "Failed to save buyer selection to localStorage",
  valid: isList,
  clean: (ids) => ids.filter((id) => typeof id === "string"),
};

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
  valid: (value) => typeof value === "object" && value !== null && "isLoggedIn" in value,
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
  valid: (value) => {
    const v = value as Partial<DemoModeSettings>;
    return typeof v.enabled === "boolean" && typeof v.unlocked === "boolean";
  },
};

export const loadHistory = (storage?: Storage) => read(history, storage);
export const saveHistory = (records: HistoryRecord[], storage?: Storage) =>
  write(history, records, storage);

export const loadBuyers = (storage?: Storage) => read(buyers, storage);
export const saveBuyers = (list: Buyer[], storage?: Storage) => write(buyers, list, storage);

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
  valid: (value) => typeof (value as Partial<OnboardingState>).hasSeenWelcome === "boolean",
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

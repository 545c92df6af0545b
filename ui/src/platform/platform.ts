// The page's one road to the desktop host. Views and hooks receive a
// `Platform` through `PlatformProvider`; tests hand in a fake.

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: FileFilter[];
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: FileFilter[];
  title?: string;
}

export type DialogKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
}

export interface AskOptions extends MessageOptions {
  okLabel?: string;
  cancelLabel?: string;
}

export type Unsubscribe = () => void;

/** The program's store of the page's records as it stands at start. */
export interface PageStoreContent {
  /** The history, newest first: each record's id and its stored value, undefined when its text is no JSON. */
  history: Array<{ id: string; record: unknown }>;
  /** The other records by key, each its stored text. */
  values: Record<string, string>;
  /** Keys whose value could not be read and was set aside, not yet told. */
  set_aside: string[];
  /** Why nothing can be saved now; null when saving works. */
  save_error: string | null;
  /** Why the stored records cannot be read now (none of them was answered); null when they were read. */
  read_error: string | null;
}

export interface Platform {
  /** Calls one of the application's own commands; rejects with its error text. */
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Reads the program's store of the page's records; rejects with its error text. */
  loadPageStore(): Promise<PageStoreContent>;
  /** Subscribes to a host event; resolves with the function that ends it. */
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe>;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  message(message: string, options?: MessageOptions): Promise<void>;
  ask(message: string, options?: AskOptions): Promise<boolean>;
  writeFile(path: string, data: Uint8Array): Promise<void>;
  openPath(path: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  platformName(): Promise<string>;
  appVersion(): Promise<string>;
  exit(code: number): Promise<void>;
  restart(): Promise<void>;
  /** Asks the update feed for a newer version; null when this one is the newest. */
  checkUpdate(): Promise<UpdateOffer | null>;
  /** Downloads, verifies and installs the offer of the last check, reporting its progress. */
  downloadAndInstallUpdate(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

/** An update on offer, as the host's update check answers it. */
export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date?: string | null;
  /** The release notes, plain text. */
  body?: string | null;
}

/** Progress of an update download ("updater-progress" events). */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** Payload of "drag-over" and "drag-drop". */
export interface DragPayload {
  paths: string[];
  position: { x: number; y: number };
}

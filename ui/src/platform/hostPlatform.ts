import type { DownloadEvent, PageStoreContent, Platform, UpdateOffer } from "./platform";

interface HostEvent {
  event: string;
  payload: unknown;
}

interface HostBridge {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): () => void;
}

declare global {
  interface Window {
    __TALLYVANE_HOST__?: HostBridge;
  }
}

function bridge(): HostBridge {
  const host = window.__TALLYVANE_HOST__;
  if (!host) throw new Error("桌面宿主不可用");
  return host;
}

async function call<T>(command: string, args?: object): Promise<T> {
  return (await bridge().invoke(command, args)) as T;
}

/** The host reports the progress of an update download with this event. */
export const UPDATE_PROGRESS_EVENT = "updater-progress";

async function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
  const stop = bridge().listen(UPDATE_PROGRESS_EVENT, (e) => onEvent(e.payload as DownloadEvent));
  try {
    await call("plugin:updater|download_and_install");
  } finally {
    stop();
  }
}

/** Where the host serves its store's load, which is too large to cross the bridge quickly. */
export const STORE_LOAD_URL = "app://localhost/__host/load_page_store";

/** A stored record's text as a value; undefined when it is no JSON. */
function recordOf(line: string): unknown {
  try {
    // "#": a text with a line break, written as a JSON string of it.
    return JSON.parse(line.startsWith("#") ? JSON.parse(line.slice(1)) : line);
  } catch {
    return undefined;
  }
}

/** The lines of a text as they arrive, each as soon as its end has come. */
async function* linesOf(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  const decoder = new TextDecoder();
  const reader = body.getReader();
  let rest = "";
  for (;;) {
    const { done, value } = await reader.read();
    rest += decoder.decode(value, { stream: !done });
    let start = 0;
    for (let end = rest.indexOf("\n"); end !== -1; end = rest.indexOf("\n", start)) {
      yield rest.slice(start, end);
      start = end + 1;
    }
    rest = rest.slice(start);
    if (done) break;
  }
  if (rest !== "") throw new Error("the store's answer ends inside a line");
}

/**
 * Reads the store's load as the host answers it: the object of the other
 * records, then each record's id and text, a line each. A record is read
 * while the ones after it are still on their way.
 */
async function loadPageStore(): Promise<PageStoreContent> {
  const response = await fetch(STORE_LOAD_URL, { cache: "no-store" });
  if (!response.ok) throw await response.text();
  const lines = linesOf(response.body!);
  const head = await lines.next();
  if (head.done) throw new Error("the store's answer is empty");
  const history: PageStoreContent["history"] = [];
  let id: string | null = null;
  for await (const line of lines) {
    if (id === null) {
      id = JSON.parse(line) as string;
    } else {
      history.push({ id, record: recordOf(line) });
      id = null;
    }
  }
  if (id !== null) throw new Error("the store's answer ends before a record");
  return { ...(JSON.parse(head.value) as Omit<PageStoreContent, "history">), history };
}

/** The facade over the bridge object that the desktop host injects. */
export function createHostPlatform(): Platform {
  return {
    invoke: (command, args) => call(command, args),
    loadPageStore,
    listen: async (event, handler) =>
      bridge().listen(event, (e) => handler(e.payload as never)),
    openDialog: (options) => call("plugin:dialog|open", { options }),
    saveDialog: (options) => call("plugin:dialog|save", { options }),
    message: async (message, options) => {
      await call("plugin:dialog|message", { message, ...options });
    },
    ask: (message, options) => call("plugin:dialog|ask", { message, ...options }),
    writeFile: async (path, data) => {
      await call("plugin:fs|write_file", { path, data: Array.from(data) });
    },
    openPath: async (path) => {
      await call("plugin:opener|open_path", { path });
    },
    openUrl: async (url) => {
      await call("plugin:opener|open_url", { url });
    },
    platformName: () => call("plugin:os|platform"),
    appVersion: () => call("plugin:app|version"),
    exit: async (code) => {
      await call("plugin:process|exit", { code });
    },
    restart: async () => {
      await call("plugin:process|restart");
    },
    checkUpdate: () => call<UpdateOffer | null>("plugin:updater|check"),
    downloadAndInstallUpdate: downloadAndInstall,
  };
}

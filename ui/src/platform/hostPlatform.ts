import type { DownloadEvent, Platform, UpdateOffer } from "./platform";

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

/** The facade over the bridge object that the desktop host injects. */
export function createHostPlatform(): Platform {
  return {
    invoke: (command, args) => call(command, args),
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

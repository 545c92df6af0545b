import { vi } from "vitest";
import type { DownloadEvent, Platform, SaveDialogOptions, UpdateOffer } from "../platform";
import { createFakeStore } from "./fakeStore";

type Handler = (payload: unknown) => void;
type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

/**
 * A host in memory: commands answer from `commands` (a value, a rejection or
 * a function of the arguments), events are emitted by the test. The store's
 * load and commands answer from a store in memory (`store`, which lists its
 * calls apart from the others).
 */
export function createFakePlatform() {
  const listeners = new Map<string, Set<Handler>>();
  const store = createFakeStore();
  const commands = new Map<string, CommandHandler>();
  const calls: Array<{ command: string; args?: Record<string, unknown> }> = [];

  const platform = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      if (Object.hasOwn(store.commands, command)) return store.call(command, args);
      calls.push({ command, args });
      const handler = commands.get(command);
      if (!handler) throw `unknown command ${command}`;
      return handler(args);
    }),
    loadPageStore: vi.fn(async () => store.load()),
    listen: vi.fn(async (event: string, handler: Handler) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return (): void => {
        set.delete(handler);
      };
    }),
    openDialog: vi.fn(async () => null as string | string[] | null),
    saveDialog: vi.fn(async (_options: SaveDialogOptions) => null as string | null),
    message: vi.fn(async () => {}),
    ask: vi.fn(async () => true),
    writeFile: vi.fn(async (_path: string, _data: Uint8Array) => {}),
    openPath: vi.fn(async () => {}),
    openUrl: vi.fn(async () => {}),
    platformName: vi.fn(async () => "linux"),
    appVersion: vi.fn(async () => "1.6.3"),
    exit: vi.fn(async () => {}),
    restart: vi.fn(async () => {}),
    checkUpdate: vi.fn(async (): Promise<UpdateOffer | null> => null),
    downloadAndInstallUpdate: vi.fn(async (_onEvent: (event: DownloadEvent) => void) => {}),
  };

  return {
    platform: platform as unknown as Platform & typeof platform,
    calls,
    store,
    /** Answers `command` with the value the function gives (or throws). */
    on(command: string, handler: CommandHandler) {
      commands.set(command, handler);
    },
    emit(event: string, payload: unknown) {
      listeners.get(event)?.forEach((handler) => handler(payload));
    },
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
  };
}

export type FakePlatform = ReturnType<typeof createFakePlatform>;

/** A promise the test settles by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

import { useCallback, useEffect, useRef, useState } from "react";
import toast from "react-hot-toast";
import { confirmWrite, type GuardedLoad } from "../lib/storage";

/** One of the two lists kept in local storage whose loss the user is told of. */
export interface StoredKind<T> {
  key: string;
  load: () => GuardedLoad<T>;
  /** Writes the value; the text written, or null when storage refused it. */
  store: (value: T) => string | null;
  /** Error toast once a value the page could not read is safely copied aside. */
  unreadableText: string;
  /** Error toast, once per run, when a save of this kind fails. */
  failureText: string;
}

/**
 * State kept in local storage: starts as `initial`, is read by `reload`, and
 * is saved whole after every `update`. A save that storage refuses, at once
 * or a moment later (see confirmWrite), keeps the state on screen and tells
 * the user once per run that the change will not survive a restart. A stored
 * value that could not be read is copied aside before anything is written,
 * and never overwritten when that copy fails.
 */
export function useStoredState<T>(initial: T, kind: StoredKind<T>) {
  const [value, setValue] = useState<T>(initial);
  const dirty = useRef(false);
  // Writing the key would destroy a value that is kept nowhere else.
  const locked = useRef(false);
  const told = useRef(false);
  const generation = useRef(0);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const reportFailure = useCallback(() => {
    if (told.current || !alive.current) return;
    told.current = true;
    toast.error(kind.failureText);
  }, [kind]);

  useEffect(() => {
    if (!dirty.current) return;
    dirty.current = false;
    const written = ++generation.current;
    const text = locked.current ? null : kind.store(value);
    if (text === null) {
      reportFailure();
      return;
    }
    void confirmWrite(kind.key, text, { superseded: () => !alive.current || generation.current !== written }).then(
      (kept) => {
        if (!kept) reportFailure();
      },
    );
  }, [value, kind, reportFailure]);

  const update = useCallback((change: (current: T) => T) => {
    dirty.current = true;
    setValue(change);
  }, []);

  const reload = useCallback(() => {
    const loaded = kind.load();
    setValue(loaded.value);
    if (loaded.locked) {
      locked.current = true;
      reportFailure();
    }
    const backup = loaded.backup;
    if (backup) {
      void confirmWrite(backup.key, backup.text, { superseded: () => !alive.current }).then((kept) => {
        if (!alive.current) return;
        if (kept) {
          toast.error(kind.unreadableText);
        } else {
          locked.current = true;
          reportFailure();
        }
      });
    }
  }, [kind, reportFailure]);

  return { value, update, reload, reportFailure };
}

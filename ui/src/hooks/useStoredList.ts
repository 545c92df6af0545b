import { useCallback, useEffect, useRef, useState } from "react";
import toast from "react-hot-toast";
import type { PageStore } from "../lib/storage";
import { usePageStore } from "./PageStoreContext";

/** One of the two lists whose loss the user is told of. */
export interface StoredKind {
  key: string;
  /** Error toast once a value the page could not read is kept aside in the store. */
  unreadableText: string;
  /** Error toast, followed by the reason, when the stored list cannot be read at start. */
  unreadableNowText?: string;
  /** Error toast when a change of this kind is not saved. */
  failureText: string;
}

/**
 * A list kept in the program's store: it starts as `initial` gives it (as
 * the store held it at start) and each change is shown at once and saved by its own
 * write. A write that the store refuses keeps the change on screen and
 * tells the user that it will not survive a restart, every time: refusals
 * that come while that toast still shows refresh it instead of stacking
 * copies. What the store learnt at start (a value kept aside, writes
 * refused, a store that cannot be read) is told once.
 */
export function useStoredList<T>(initial: (store: PageStore) => T, kind: StoredKind) {
  const store = usePageStore();
  const [value, setValue] = useState<T>(() => initial(store));
  // The latest list: quick changes one after the other each build on the last.
  const latest = useRef(value);

  const reportFailure = useCallback(() => {
    toast.error(kind.failureText, { id: `${kind.key}:save-failed` });
  }, [kind]);

  useEffect(() => {
    const notice = store.takeNotice(kind.key);
    if (notice.setAside) toast.error(kind.unreadableText);
    if (notice.unreadable !== null && kind.unreadableNowText) toast.error(`${kind.unreadableNowText}：${notice.unreadable}`);
    if (notice.saveFailed) reportFailure();
  }, [store, kind, reportFailure]);

  /** Shows `next` and saves it with `save`, which answers whether the store took it. */
  const change = useCallback(
    (next: T, save: () => Promise<boolean>) => {
      latest.current = next;
      setValue(next);
      void save().then((saved) => {
        if (!saved) reportFailure();
      });
    },
    [reportFailure],
  );

  return { value, latest, change, store };
}

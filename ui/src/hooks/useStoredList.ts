import { useCallback, useEffect, useRef, useState } from "react";
import toast from "react-hot-toast";
import type { PageStore } from "../lib/storage";
import { usePageStore } from "./PageStoreContext";

/** One of the two lists whose loss the user is told of. */
export interface StoredKind {
  key: string;
  /** Error toast once a value the page could not read is kept aside in the store. */
  unreadableText: string;
  /** Error toast, once per run, when a change of this kind is not saved. */
  failureText: string;
}

/**
 * A list kept in the program's store: it starts as `initial` gives it (as
 * the store held it at start) and each change is shown at once and saved by its own
 * write. A write that the store refuses keeps the change on screen and
 * tells the user once per run that it will not survive a restart; what the
 * store learnt at start (a value kept aside, writes refused) is told once.
 */
export function useStoredList<T>(initial: (store: PageStore) => T, kind: StoredKind) {
  const store = usePageStore();
  const [value, setValue] = useState<T>(() => initial(store));
  // The latest list: quick changes one after the other each build on the last.
  const latest = useRef(value);
  const told = useRef(false);

  const reportFailure = useCallback(() => {
    if (told.current) return;
    told.current = true;
    toast.error(kind.failureText);
  }, [kind]);

  useEffect(() => {
    const notice = store.takeNotice(kind.key);
    if (notice.setAside) toast.error(kind.unreadableText);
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

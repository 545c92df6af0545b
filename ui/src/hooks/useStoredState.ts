import { useCallback, useEffect, useRef, useState } from "react";
import toast from "react-hot-toast";

/**
 * State kept in local storage: starts as `initial`, is read by `reload`, and
 * is saved whole after every `update`. A refused save keeps the state on
 * screen and tells the user that the change will not survive a restart.
 */
export function useStoredState<T>(
  initial: T,
  load: () => T,
  save: (value: T) => boolean,
  failureText: string,
) {
  const [value, setValue] = useState<T>(initial);
  const dirty = useRef(false);

  useEffect(() => {
    if (!dirty.current) return;
    dirty.current = false;
    if (!save(value)) toast.error(failureText);
  }, [value, save, failureText]);

  const update = useCallback((change: (current: T) => T) => {
    dirty.current = true;
    setValue(change);
  }, []);

  const reload = useCallback(() => setValue(load()), [load]);

  return { value, update, reload };
}

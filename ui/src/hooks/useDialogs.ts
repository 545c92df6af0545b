import { useCallback, useState } from "react";

/** The dialogs that open and close on the user's word. */
export type DialogKey = "newAnalysis" | "buyerSettings" | "login" | "terms" | "privacy" | "contact" | "changelog" | "welcome";

/**
 * Which dialogs are open. One list rather than a single key: the sign-in
 * dialog stays open under the terms and privacy texts it opens.
 */
export function useDialogs() {
  const [openKeys, setOpenKeys] = useState<readonly DialogKey[]>([]);
  const openDialog = useCallback(
    (key: DialogKey) => setOpenKeys((keys) => (keys.includes(key) ? keys : [...keys, key])),
    [],
  );
  const closeDialog = useCallback((key: DialogKey) => setOpenKeys((keys) => keys.filter((k) => k !== key)), []);
  const isOpen = (key: DialogKey) => openKeys.includes(key);
  return { isOpen, openDialog, closeDialog };
}

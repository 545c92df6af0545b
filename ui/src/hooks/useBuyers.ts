import { useCallback } from "react";
import { normaliseBuyerName, normaliseTaxId } from "../lib/buyers";
import { makeId } from "../lib/ids";
import { BUYERS_KEY } from "../lib/storage";
import type { Buyer } from "../lib/types";
import { useStoredList, type StoredKind } from "./useStoredList";

export const BUYERS_SAVE_FAILED = "购买方设置保存失败";
export const BUYERS_UNREADABLE = "购买方设置无法读取，已另存备份";

const buyersKind: StoredKind = {
  key: BUYERS_KEY,
  unreadableText: BUYERS_UNREADABLE,
  failureText: BUYERS_SAVE_FAILED,
};

/** The configured buyers, saved whole after every change. */
export function useBuyers() {
  const { value: buyers, latest, change, store } = useStoredList((store) => store.loadBuyers(), buyersKind);

  const update = useCallback(
    (edit: (list: Buyer[]) => Buyer[]) => {
      const next = edit(latest.current);
      change(next, () => store.saveBuyers(next));
    },
    [change, latest, store],
  );
  const addBuyer = useCallback(
    (name: string, taxId: string) =>
      update((list) => [...list, { id: makeId(), name: normaliseBuyerName(name), taxId: normaliseTaxId(taxId) }]),
    [update],
  );
  const updateBuyer = useCallback(
    (id: string, name: string, taxId: string) =>
      update((list) =>
        list.map((b) => (b.id === id ? { ...b, name: normaliseBuyerName(name), taxId: normaliseTaxId(taxId) } : b)),
      ),
    [update],
  );
  const deleteBuyer = useCallback((id: string) => update((list) => list.filter((b) => b.id !== id)), [update]);

  return { buyers, addBuyer, updateBuyer, deleteBuyer, hasBuyerConfig: buyers.length > 0 };
}

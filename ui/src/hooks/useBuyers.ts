import { useCallback } from "react";
import { normaliseBuyerName, normaliseTaxId } from "../lib/buyers";
import { makeId } from "../lib/ids";
import { BUYERS_KEY, loadBuyers, storeBuyers } from "../lib/storage";
import type { Buyer } from "../lib/types";
import { useStoredState, type StoredKind } from "./useStoredState";

export const BUYERS_SAVE_FAILED = "购买方设置保存失败";
export const BUYERS_UNREADABLE = "购买方设置无法读取，已另存备份";

const buyersKind: StoredKind<Buyer[]> = {
  key: BUYERS_KEY,
  load: () => loadBuyers(),
  store: (list) => storeBuyers(list),
  unreadableText: BUYERS_UNREADABLE,
  failureText: BUYERS_SAVE_FAILED,
};

const noBuyers: Buyer[] = [];

export function useBuyers() {
  const { value: buyers, update, reload } = useStoredState(noBuyers, buyersKind);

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

  return { buyers, loadBuyers: reload, addBuyer, updateBuyer, deleteBuyer, hasBuyerConfig: buyers.length > 0 };
}

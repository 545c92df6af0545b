import { useCallback } from "react";
import { normaliseBuyerName, normaliseTaxId } from "../lib/buyers";
import { makeId } from "../lib/ids";
import { loadBuyers, saveBuyers } from "../lib/storage";
import type { Buyer } from "../lib/types";
import { useStoredState } from "./useStoredState";

export const BUYERS_SAVE_FAILED = "购买方设置保存失败，本地存储不可用，重启后本次更改将丢失";

const noBuyers: Buyer[] = [];

export function useBuyers() {
  const { value: buyers, update, reload } = useStoredState(noBuyers, loadBuyers, saveBuyers, BUYERS_SAVE_FAILED);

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

// Types of largeRecord.mjs, a plain module so that the end-to-end tests can use it too.
import type { Buyer, HistoryRecord } from "../src/lib/types";

export declare const LARGE_RECORD_BUYERS: Buyer[];
export declare function largeRecord(
  count: number,
  options?: { id?: string; timestamp?: number; firstNumber?: number },
): HistoryRecord;
export declare function longHistory(records: number, invoices: number, options?: { sameNumbers?: boolean }): HistoryRecord[];

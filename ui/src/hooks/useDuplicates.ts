// The duplicate checks of the whole history, kept in step with it: the
// history list's counts of every record, and the whole result of the one
// record shown.
import { useMemo, useRef } from "react";
import { DuplicateIndex } from "../lib/duplicates";
import type { DuplicateResult, HistoryRecord } from "../lib/types";

export interface HistoryDuplicates {
  /** currentDuplicateCount of every record, by id. */
  counts: ReadonlyMap<string, number>;
  /** The duplicate result of a record of this history. */
  resultOf: (record: HistoryRecord) => DuplicateResult;
}

export function useDuplicates(history: HistoryRecord[]): HistoryDuplicates {
  const index = useRef<DuplicateIndex | null>(null);
  return useMemo(() => {
    const current = (index.current ??= new DuplicateIndex());
    current.update(history);
    return { counts: current.currentCounts(), resultOf: (record) => current.resultOf(record) };
  }, [history]);
}

import { useCallback } from "react";
import { makeId } from "../lib/ids";
import { sourceNameOf } from "../lib/sources";
import { HISTORY_KEY } from "../lib/storage";
import type { AnalysisResult, HistoryRecord, SourceType } from "../lib/types";
import { useStoredList, type StoredKind } from "./useStoredList";

export const HISTORY_SAVE_FAILED = "历史记录保存失败，重启后本次结果将丢失";
export const HISTORY_UNREADABLE = "历史记录无法读取，已另存备份";
export const HISTORY_UNREADABLE_NOW = "历史记录无法读取";

const historyKind: StoredKind = {
  key: HISTORY_KEY,
  unreadableText: HISTORY_UNREADABLE,
  unreadableNowText: HISTORY_UNREADABLE_NOW,
  failureText: HISTORY_SAVE_FAILED,
};

export function buildRecord(
  result: AnalysisResult,
  sourceType: SourceType,
  sourcePath: string,
  selectedBuyerIds?: string[],
  now: number = Date.now(),
): HistoryRecord {
  const record: HistoryRecord = {
    id: makeId(now),
    timestamp: now,
    sourceType,
    sourcePath,
    sourceName: sourceNameOf(sourcePath),
    result,
  };
  if (selectedBuyerIds && selectedBuyerIds.length > 0) record.selectedBuyerIds = selectedBuyerIds;
  return record;
}

function withRemark(record: HistoryRecord, remark: string): HistoryRecord {
  const { remark: _old, ...rest } = record;
  return remark ? { ...rest, remark } : rest;
}

/** The history, newest first: each change writes only the records it touches. */
export function useHistory() {
  const { value: history, latest, change, store } = useStoredList((store) => store.history, historyKind);

  const addRecord = useCallback(
    (result: AnalysisResult, sourceType: SourceType, sourcePath: string, selectedBuyerIds?: string[]) => {
      const record = buildRecord(result, sourceType, sourcePath, selectedBuyerIds);
      change([record, ...latest.current], () => store.addHistoryRecord(record));
    },
    [change, latest, store],
  );
  const deleteRecords = useCallback(
    (ids: string[]) => {
      const deleted = new Set(ids);
      change(
        latest.current.filter((r) => !deleted.has(r.id)),
        () => store.deleteHistoryRecords(ids),
      );
    },
    [change, latest, store],
  );
  const deleteRecord = useCallback((id: string) => deleteRecords([id]), [deleteRecords]);
  const updateRecordRemark = useCallback(
    (id: string, remark: string) => {
      const old = latest.current.find((r) => r.id === id);
      if (!old) return;
      const updated = withRemark(old, remark);
      change(
        latest.current.map((r) => (r === old ? updated : r)),
        () => store.replaceHistoryRecord(updated),
      );
    },
    [change, latest, store],
  );

  return { history, addRecord, deleteRecord, deleteRecords, updateRecordRemark };
}

import { useCallback } from "react";
import { makeId } from "../lib/ids";
import { sourceNameOf } from "../lib/sources";
import { HISTORY_KEY, loadHistory, storeHistory } from "../lib/storage";
import type { AnalysisResult, HistoryRecord, SourceType } from "../lib/types";
import { useStoredState, type StoredKind } from "./useStoredState";

export const HISTORY_SAVE_FAILED = "历史记录保存失败，重启后本次结果将丢失";
export const HISTORY_UNREADABLE = "历史记录无法读取，已另存备份";

const historyKind: StoredKind<HistoryRecord[]> = {
  key: HISTORY_KEY,
  load: () => loadHistory(),
  store: (records) => storeHistory(records),
  unreadableText: HISTORY_UNREADABLE,
  failureText: HISTORY_SAVE_FAILED,
};

const noRecords: HistoryRecord[] = [];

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

export function useHistory() {
  const { value: history, update, reload, reportFailure } = useStoredState(noRecords, historyKind);

  const addRecord = useCallback(
    (result: AnalysisResult, sourceType: SourceType, sourcePath: string, selectedBuyerIds?: string[]) =>
      update((records) => [buildRecord(result, sourceType, sourcePath, selectedBuyerIds), ...records]),
    [update],
  );
  const deleteRecord = useCallback(
    (id: string) => update((records) => records.filter((r) => r.id !== id)),
    [update],
  );
  const deleteRecords = useCallback(
    (ids: string[]) => update((records) => records.filter((r) => !ids.includes(r.id))),
    [update],
  );
  const updateRecordRemark = useCallback(
    (id: string, remark: string) =>
      update((records) => records.map((r) => (r.id === id ? withRemark(r, remark) : r))),
    [update],
  );

  return {
    history,
    loadHistory: reload,
    /** Tells the user, once per run, that the history cannot be saved. */
    reportSaveFailure: reportFailure,
    addRecord,
    deleteRecord,
    deleteRecords,
    updateRecordRemark,
  };
}

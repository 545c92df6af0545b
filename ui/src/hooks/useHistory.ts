import { useCallback } from "react";
import { makeId } from "../lib/ids";
import { sourceNameOf } from "../lib/sources";
import { loadHistory, saveHistory } from "../lib/storage";
import type { AnalysisResult, HistoryRecord, SourceType } from "../lib/types";
import { useStoredState } from "./useStoredState";

export const HISTORY_SAVE_FAILED = "历史记录保存失败，本地存储不可用，重启后本次更改将丢失";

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
  const { value: history, update, reload } = useStoredState(noRecords, loadHistory, saveHistory, HISTORY_SAVE_FAILED);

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

  return { history, loadHistory: reload, addRecord, deleteRecord, deleteRecords, updateRecordRemark };
}

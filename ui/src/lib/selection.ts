import type { HistoryRecord } from "./types";

/** The record to show: the selected one while it exists, else the newest, else none. */
export function resolveSelection(history: HistoryRecord[], selectedId: string | null): string | null {
  if (history.length === 0) return null;
  if (selectedId !== null && history.some((record) => record.id === selectedId)) return selectedId;
  return history[0].id;
}

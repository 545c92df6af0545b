import { useState } from "react";
import type { Platform } from "../platform";
import type { HistoryRecord } from "../lib/types";
import { useToast } from "./useToast";

/** The history list's batch-delete mode, as the list uses it. */
export interface BatchDelete {
  active: boolean;
  checked: Set<string>;
  enter: () => void;
  leave: () => void;
  toggle: (id: string) => void;
  toggleAll: () => void;
  deleteChecked: () => void;
}

/** The history list's batch-delete mode: the ticked records and their deletion after asking. */
export function useBatchDelete(platform: Platform, history: HistoryRecord[], deleteRecords: (ids: string[]) => void): BatchDelete {
  const toast = useToast();
  const [active, setActive] = useState(false);
  const [checked, setChecked] = useState<Set<string>>(() => new Set());
  const setMode = (on: boolean) => {
    setActive(on);
    setChecked(new Set());
  };

  return {
    active,
    checked,
    enter: () => setMode(true),
    leave: () => setMode(false),
    toggle: (id: string) =>
      setChecked((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    toggleAll: () =>
      setChecked((current) => (history.every((r) => current.has(r.id)) ? new Set() : new Set(history.map((r) => r.id)))),
    deleteChecked: async () => {
      const ids = [...checked];
      if (ids.length === 0) return;
      const question = `确定要删除选中的 ${ids.length} 条记录吗？`;
      if (!(await platform.ask(question, { title: "确认批量删除", kind: "warning" }))) return;
      deleteRecords(ids);
      toast.success(`已删除 ${ids.length} 条记录`);
      setMode(false);
    },
  };
}

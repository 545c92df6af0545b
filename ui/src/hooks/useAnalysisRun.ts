import { useCallback, useRef, useState } from "react";
import type { Platform } from "../platform";
import { checkBuyerMismatch } from "../lib/buyers";
import { checkDuplicates } from "../lib/duplicates";
import { filesSourceName, sourceNameOf, splitDropped } from "../lib/sources";
import type { AnalysisResult, Buyer, HistoryRecord, SourceType } from "../lib/types";
import { useAnalysis } from "./useAnalysis";
import { usePageStore } from "./PageStoreContext";
import { useProgress } from "./useProgress";
import { useToast } from "./useToast";

/** A source waiting for the buyer selection. */
export type PendingSource =
  | { type: "folder"; payload: string }
  | { type: "archive"; payload: string }
  | { type: "files"; payload: string[] };

interface RunNeeds {
  history: HistoryRecord[];
  addRecord: (result: AnalysisResult, sourceType: SourceType, sourcePath: string, selectedBuyerIds?: string[]) => void;
  hasBuyerConfig: boolean;
  /** Closes the new-analysis dialog once a run from it is over. */
  closeSourceDialog: () => void;
}

const chosenIds = (chosen: Buyer[]) => (chosen.length > 0 ? chosen.map((b) => b.id) : undefined);

/**
 * The road of an analysis: a source (picked, dropped or held for the buyer
 * selection), its count, the analysis with its progress, the new history
 * record and the notices that follow.
 */
export function useAnalysisRun(platform: Platform, { history, addRecord, hasBuyerConfig, closeSourceDialog }: RunNeeds) {
  const toast = useToast();
  const store = usePageStore();
  const analysis = useAnalysis(platform);
  const { progress, isProcessing, resetProgress } = useProgress(platform);
  const [pending, setPending] = useState<PendingSource | null>(null);

  // The duplicate check after a run compares with the history as the run found it.
  const historyRef = useRef<HistoryRecord[]>(history);
  historyRef.current = history;

  const announce = useCallback(
    (result: AnalysisResult, sourceName: string, chosen: Buyer[], before: HistoryRecord[]) => {
      toast.analysisComplete(result.total_files, result.grand_total);
      const duplicates = checkDuplicates(result, sourceName, undefined, before);
      if (duplicates.historyDuplicateCount > 0) toast.duplicateWarning(duplicates.historyDuplicateCount);
      if (chosen.length > 0) {
        const mismatches = checkBuyerMismatch(result, sourceName, chosen);
        if (mismatches.count > 0) toast.buyerMismatchWarning(mismatches.count);
      }
    },
    [toast],
  );

  const countOrTell = useCallback(
    async (count: () => Promise<number>, none: string): Promise<boolean> => {
      try {
        if ((await count()) > 0) return true;
        toast.error(none);
      } catch (error) {
        toast.error(error instanceof Error ? error.message : String(error));
      }
      return false;
    },
    [toast],
  );

  const runFolder = useCallback(
    async (path: string, chosen: Buyer[]) => {
      const before = historyRef.current;
      if (!(await countOrTell(() => analysis.countPdfsInFolder(path), "未找到 PDF 文件"))) return;
      resetProgress();
      const result = await analysis.analyzeFolder(path);
      if (result) {
        addRecord(result, "folder", path, chosenIds(chosen));
        announce(result, sourceNameOf(path), chosen, before);
      }
      closeSourceDialog();
    },
    [analysis, countOrTell, resetProgress, addRecord, announce, closeSourceDialog],
  );

  const runArchive = useCallback(
    async (path: string, chosen: Buyer[]) => {
      const before = historyRef.current;
      if (!(await countOrTell(() => analysis.countPdfsInArchive(path), "压缩包中未找到 PDF 文件"))) return;
      resetProgress();
      const answer = await analysis.analyzeArchive(path);
      if (!answer) return;
      addRecord(answer.result, answer.type, path, chosenIds(chosen));
      announce(answer.result, sourceNameOf(path), chosen, before);
    },
    [analysis, countOrTell, resetProgress, addRecord, announce],
  );

  const runFiles = useCallback(
    async (paths: string[], chosen: Buyer[]) => {
      const before = historyRef.current;
      if (paths.length === 0) {
        toast.error("未选择 PDF 文件");
        return;
      }
      resetProgress();
      const result = await analysis.analyzeFiles(paths);
      if (!result) return;
      const name = filesSourceName(paths.length);
      addRecord(result, "files", name, chosenIds(chosen));
      announce(result, name, chosen, before);
    },
    [analysis, toast, resetProgress, addRecord, announce],
  );

  const run = useCallback(
    (source: PendingSource, chosen: Buyer[]) => {
      switch (source.type) {
        case "folder":
          return runFolder(source.payload, chosen);
        case "archive":
          return runArchive(source.payload, chosen);
        case "files":
          return runFiles(source.payload, chosen);
      }
    },
    [runFolder, runArchive, runFiles],
  );

  /** Runs a source at once, or holds it for the buyer selection. */
  const gate = useCallback(
    async (source: PendingSource) => {
      if (hasBuyerConfig) setPending(source);
      else await run(source, []);
    },
    [hasBuyerConfig, run],
  );

  /** The folder source: the path given, or the folder picker's answer. */
  const chooseFolder = useCallback(
    async (path?: string) => {
      const folder = path ?? (await analysis.selectFolder());
      if (folder) await gate({ type: "folder", payload: folder });
    },
    [analysis, gate],
  );

  /** The file source: an archive or PDFs from the file picker. */
  const chooseFiles = useCallback(async () => {
    const picked = await analysis.selectFiles();
    if (picked?.type === "archive") await gate({ type: "archive", payload: picked.paths[0] });
    else if (picked) await gate({ type: "files", payload: picked.paths });
    closeSourceDialog();
  }, [analysis, gate, closeSourceDialog]);

  /** The drop source: the first archive, else the PDFs, else the first path as a folder. */
  const runDropped = useCallback(
    (paths: string[]) => {
      const action = splitDropped(paths);
      if (action?.type === "archive") void gate({ type: "archive", payload: action.path });
      else if (action?.type === "files") void gate({ type: "files", payload: action.paths });
      else if (action) void chooseFolder(action.path);
    },
    [gate, chooseFolder],
  );

  /** The buyer selection confirmed: the held source runs with the chosen buyers. */
  const confirmBuyers = (chosen: Buyer[], tickedIds: string[]) => {
    void store.saveBuyerSelection(tickedIds);
    setPending(null);
    if (pending) void run(pending, chosen);
  };

  return {
    loading: analysis.loading,
    progress,
    isProcessing,
    busy: analysis.loading || isProcessing,
    pending,
    chooseFolder,
    chooseFiles,
    runDropped,
    confirmBuyers,
    cancelBuyers: () => setPending(null),
  };
}

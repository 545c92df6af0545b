import { useCallback, useEffect, useState } from "react";
import type { Platform } from "../platform";
import type { AnalysisProgressPayload } from "../lib/types";
import { subscribe } from "./subscribe";

/** Keeps the last "analysis-progress" payload and whether a run is still reporting. */
export function useProgress(platform: Platform) {
  const [progress, setProgress] = useState<AnalysisProgressPayload | null>(null);
  const [isProcessing, setIsProcessing] = useState(false);

  useEffect(
    () =>
      subscribe<AnalysisProgressPayload>(platform, "analysis-progress", (payload) => {
        setProgress(payload);
        setIsProcessing(payload.current !== payload.total);
      }),
    [platform],
  );

  const resetProgress = useCallback(() => {
    setProgress(null);
    setIsProcessing(false);
  }, []);

  return { progress, isProcessing, resetProgress };
}

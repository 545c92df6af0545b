import type { DownloadEvent } from "../platform";

export type UpdateStatus = "idle" | "checking" | "available" | "downloading" | "installing" | "error";

export interface DownloadProgress {
  downloaded: number;
  /** Bytes in all; null while the feed has not told. */
  total: number | null;
  /** Whole number from 0 to 100. */
  percent: number;
}

export const NO_PROGRESS: DownloadProgress = { downloaded: 0, total: null, percent: 0 };

/** The progress after one download event; "Finished" leaves it as it is. */
export function advanceProgress(progress: DownloadProgress, event: DownloadEvent): DownloadProgress {
  switch (event.event) {
    case "Started":
      return { ...progress, total: event.data.contentLength ?? null };
    case "Progress": {
      const downloaded = progress.downloaded + event.data.chunkLength;
      const percent = progress.total ? Math.min(100, Math.round((downloaded / progress.total) * 100)) : 0;
      return { ...progress, downloaded, percent };
    }
    case "Finished":
      return progress;
  }
}

/** "1023 B", "1.0 KB", "1.5 MB". */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/**
 * The failure's own message: an error object's message, or the text the host
 * rejected with; the fallback when there is none.
 */
export function failureMessage(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message || fallback;
}

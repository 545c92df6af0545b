import { useState } from "react";
import type { SkippedFile } from "../lib/types";
import { WarningIcon } from "./WarningIcon";

// Expanded, the list of files scrolls within at most 12rem, and within less
// in a short window, so that the first invoices below stay in sight.
const LIST_MAX_HEIGHT = "min(12rem, max(3.5rem, 100vh - 32rem))";

/** The tag before a skipped file: why it was skipped when the result says so, else its extension. */
function Tag({ file }: { file: SkippedFile }) {
  if (file.reason) {
    return <span className="shrink-0 whitespace-nowrap rounded bg-yellow-100 px-1.5 py-0.5 text-xs">{file.reason}</span>;
  }
  return <span className="shrink-0 rounded bg-yellow-100 px-1.5 py-0.5 font-mono text-xs">{file.extension || "无扩展名"}</span>;
}

export function SkippedFilesPanel({ files, total }: { files: SkippedFile[]; total: number }) {
  const [expanded, setExpanded] = useState(false);
  if (total === 0) return null;
  return (
    <div className="rounded-xl border border-yellow-200 bg-yellow-50 text-sm text-yellow-800" data-skipped-panel>
      <button type="button" onClick={() => setExpanded(!expanded)} className="flex w-full items-center gap-2 px-4 py-2.5 text-left">
        <WarningIcon className="h-4 w-4 shrink-0" />
        <span className="flex-1">
          有 <strong>{total}</strong> 个文件未被识别，已跳过
        </span>
        <span className="text-xs">{expanded ? "收起 ▲" : "展开 ▼"}</span>
      </button>
      {expanded && (
        <ul className="space-y-1 overflow-auto border-t border-yellow-200 px-4 py-2" style={{ maxHeight: LIST_MAX_HEIGHT }}>
          {files.map((file, index) => (
            // Two refused archive entries may carry the same name: the index keeps their rows apart.
            <li key={index} className="flex items-center gap-2" title={file.file_path}>
              <Tag file={file} />
              <span className="truncate">{file.file_name}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

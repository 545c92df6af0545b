import { useState } from "react";
import type { SkippedFile } from "../lib/types";
import { WarningIcon } from "./WarningIcon";

export function SkippedFilesPanel({ files, total }: { files: SkippedFile[]; total: number }) {
  const [expanded, setExpanded] = useState(false);
  if (total === 0) return null;
  return (
    <div className="rounded-xl border border-yellow-200 bg-yellow-50 text-sm text-yellow-800">
      <button type="button" onClick={() => setExpanded(!expanded)} className="flex w-full items-center gap-2 px-4 py-2.5 text-left">
        <WarningIcon className="h-4 w-4 shrink-0" />
        <span className="flex-1">
          有 <strong>{total}</strong> 个文件未被识别，已跳过
        </span>
        <span className="text-xs">{expanded ? "收起 ▲" : "展开 ▼"}</span>
      </button>
      {expanded && (
        <ul className="max-h-48 space-y-1 overflow-auto border-t border-yellow-200 px-4 py-2">
          {files.map((file) => (
            <li key={file.file_path} className="flex items-center gap-2" title={file.file_path}>
              <span className="shrink-0 rounded bg-yellow-100 px-1.5 py-0.5 font-mono text-xs">{file.extension || "无扩展名"}</span>
              <span className="truncate">{file.file_name}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

import type { AnalysisProgressPayload } from "../lib/types";
import { ProgressBar } from "./ProgressBar";

export function ProgressCard({ progress }: { progress: AnalysisProgressPayload }) {
  return (
    <div className="w-full max-w-xl rounded-xl bg-white p-6 shadow-sm" data-testid="progress-card">
      <div className="mb-3 flex items-center justify-between text-sm text-gray-700">
        <span>
          处理进度: {progress.current}/{progress.total}
        </span>
        <span className="font-medium text-blue-600">{Math.round(progress.percentage)}%</span>
      </div>
      <ProgressBar percent={progress.percentage} />
      <p className="mt-3 truncate text-xs text-gray-500" title={progress.current_file}>
        正在处理: {progress.current_file}
      </p>
    </div>
  );
}

import type { ReactNode } from "react";
import { layerZ } from "./Modal";

/** Wraps the whole page; while something is dragged over the window it shows the drop card. */
export function DropOverlay({ isDragging, children }: { isDragging: boolean; children: ReactNode }) {
  return (
    <>
      {children}
      {isDragging && (
        <div
          className="pointer-events-none fixed inset-0 flex items-center justify-center bg-blue-500/20 backdrop-blur-sm"
          style={{ zIndex: layerZ("dropOverlay") }}
          data-testid="drop-overlay"
        >
          <div className="rounded-2xl border-2 border-dashed border-blue-400 bg-white px-12 py-10 text-center shadow-xl">
            <div className="text-5xl">📄</div>
            <p className="mt-3 text-lg font-semibold text-blue-700">松开以开始分析</p>
            <p className="mt-1 text-sm text-gray-500">支持文件夹或 ZIP/RAR 压缩包</p>
          </div>
        </div>
      )}
    </>
  );
}

/** The green "导出 Excel" button of the record view's toolbar. */
export function ExportButton({ exporting, onExport }: { exporting: boolean; onExport: () => void }) {
  return (
    <button
      type="button"
      onClick={onExport}
      disabled={exporting}
      className="inline-flex items-center gap-1.5 rounded-lg bg-green-600 px-4 py-1.5 text-sm text-white hover:bg-green-700 disabled:cursor-not-allowed disabled:opacity-60"
    >
      <svg viewBox="0 0 20 20" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
        <path d="M10 3v10m0 0l-4-4m4 4l4-4M4 15v2h12v-2" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
      {exporting ? "导出中..." : "导出 Excel"}
    </button>
  );
}

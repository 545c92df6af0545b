import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { recordRows, type SortConfig } from "../lib/invoices";
import type {
  AnalysisProgressPayload,
  Buyer,
  BuyerMismatch,
  BuyerMismatchResult,
  DuplicateGroup,
  DuplicateResult,
  HistoryRecord,
} from "../lib/types";
import type { RowMarks } from "./badges";
import { useInvoiceExport } from "../hooks/useInvoiceExport";
import { CategoryView } from "./CategoryView";
import { ExportButton } from "./ExportButton";
import { EmptyState } from "./EmptyState";
import { InvoiceListView } from "./InvoiceListView";
import { ProgressCard } from "./ProgressCard";
import { SkippedFilesPanel } from "./SkippedFilesPanel";
import { SummaryCard } from "./SummaryCard";

type ViewMode = "list" | "category";

interface MainAreaProps {
  selectedRecord: HistoryRecord | null;
  duplicateResult: DuplicateResult | null;
  buyerMismatchResult: BuyerMismatchResult | null;
  selectedRecordBuyers: Buyer[];
  loading: boolean;
  progress: AnalysisProgressPayload | null;
  isProcessing: boolean;
  onSelectFolder: () => void;
  onSelectFiles: () => void;
  isDragging: boolean;
}

function ViewSwitch({ mode, onChange }: { mode: ViewMode; onChange: (mode: ViewMode) => void }) {
  const button = (value: ViewMode, label: string, edge: string) => (
    <button
      type="button"
      aria-pressed={mode === value}
      onClick={() => onChange(value)}
      className={`border border-gray-200 px-4 py-1.5 text-sm ${edge} ${mode === value ? "border-blue-600 bg-blue-600 text-white" : "bg-white text-gray-600 hover:bg-gray-50"}`}
    >
      {label}
    </button>
  );
  return (
    <div className="inline-flex">
      {button("list", "列表", "rounded-l-lg")}
      {button("category", "分类", "-ml-px rounded-r-lg")}
    </div>
  );
}

function RecordView({
  record,
  duplicateResult,
  buyerMismatchResult,
  buyers,
  mode,
  onModeChange,
  sort,
  onSortChange,
  exporting,
  onExport,
}: {
  record: HistoryRecord;
  duplicateResult: DuplicateResult | null;
  buyerMismatchResult: BuyerMismatchResult | null;
  buyers: Buyer[];
  mode: ViewMode;
  onModeChange: (mode: ViewMode) => void;
  sort: SortConfig;
  onSortChange: (sort: SortConfig) => void;
  exporting: boolean;
  onExport: () => void;
}) {
  // Made once per record and kept: a flag or a record switched back and forth costs nothing.
  const shown = recordRows(record.result.folders);
  // A switch of views scrolled past the toolbar brings the toolbar back to
  // the top of the main area, so that the new view shows from its start.
  const toolbar = useRef<HTMLDivElement>(null);
  const shownMode = useRef(mode);
  useLayoutEffect(() => {
    if (shownMode.current === mode) return;
    shownMode.current = mode;
    const bar = toolbar.current;
    const scroller = bar?.closest("main");
    if (!bar || !scroller) return;
    const above = bar.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    if (above < 0) scroller.scrollTop += above;
  }, [mode]);
  const marks = useMemo<RowMarks>(
    () => ({
      duplicateGroups: new Map<string, DuplicateGroup>((duplicateResult?.groups ?? []).map((g) => [g.invoiceId, g])),
      mismatches: buyerMismatchResult
        ? new Map<string, BuyerMismatch>(buyerMismatchResult.mismatches.map((m) => [m.filePath, m]))
        : null,
    }),
    [duplicateResult, buyerMismatchResult],
  );

  // The main area scrolls the record view as a whole: summary, skipped files,
  // toolbar and the whole list. The list's header and total stick to the
  // main area's edges (InvoiceListView), and a short window tightens the
  // spacing and caps the skipped files, so that the first invoices are in
  // sight on opening.
  return (
    <div className="flex min-h-full flex-col gap-4 p-6 short:gap-3 short:p-4">
      <SummaryCard record={record} duplicateResult={duplicateResult} buyerMismatchResult={buyerMismatchResult} buyers={buyers} />
      <SkippedFilesPanel files={record.result.skipped_files ?? []} total={record.result.total_skipped ?? 0} />
      <div ref={toolbar} className="flex justify-end gap-3">
        {mode === "list" && <ExportButton exporting={exporting} onExport={onExport} />}
        <ViewSwitch mode={mode} onChange={onModeChange} />
      </div>
      {mode === "list" ? (
        <InvoiceListView
          rows={shown.sorted(sort)}
          total={shown.total}
          sort={sort}
          onSortChange={onSortChange}
          marks={marks}
          sourceType={record.sourceType}
        />
      ) : (
        <CategoryView groups={shown.groups()} marks={marks} sourceType={record.sourceType} />
      )}
    </div>
  );
}

export function MainArea(props: MainAreaProps) {
  const [mode, setMode] = useState<ViewMode>("list");
  const [sort, setSort] = useState<SortConfig>({ field: "file_name", direction: "asc" });
  // The export's flag draws the toolbar again, not the list: the list and the
  // category view are memoised, and their inputs stay the same meanwhile.
  const { exporting, exportRecord } = useInvoiceExport();

  if (props.loading || props.isProcessing) {
    return (
      <div className="flex h-full items-center justify-center p-8">
        {props.progress ? <ProgressCard progress={props.progress} /> : <p className="text-gray-400">正在准备分析...</p>}
      </div>
    );
  }
  if (!props.selectedRecord) {
    return <EmptyState isDragging={props.isDragging} onSelectFolder={props.onSelectFolder} onSelectFiles={props.onSelectFiles} />;
  }
  return (
    <RecordView
      record={props.selectedRecord}
      duplicateResult={props.duplicateResult}
      buyerMismatchResult={props.buyerMismatchResult}
      buyers={props.selectedRecordBuyers}
      mode={mode}
      onModeChange={setMode}
      sort={sort}
      onSortChange={setSort}
      exporting={exporting}
      onExport={() => void exportRecord(props.selectedRecord)}
    />
  );
}

import { useMemo, useState } from "react";
import { categoryGroups, invoiceRows, sortRows, type SortConfig } from "../lib/invoices";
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
  const folders = record.result.folders;
  const rows = useMemo(() => invoiceRows(folders), [folders]);
  const sorted = useMemo(() => sortRows(rows, sort), [rows, sort]);
  const groups = useMemo(() => categoryGroups(rows), [rows]);
  const marks = useMemo<RowMarks>(
    () => ({
      duplicateGroups: new Map<string, DuplicateGroup>((duplicateResult?.groups ?? []).map((g) => [g.invoiceId, g])),
      mismatches: buyerMismatchResult
        ? new Map<string, BuyerMismatch>(buyerMismatchResult.mismatches.map((m) => [m.filePath, m]))
        : null,
    }),
    [duplicateResult, buyerMismatchResult],
  );

  return (
    <div className="flex h-full flex-col gap-4 p-6">
      <SummaryCard record={record} duplicateResult={duplicateResult} buyerMismatchResult={buyerMismatchResult} buyers={buyers} />
      <SkippedFilesPanel files={record.result.skipped_files ?? []} total={record.result.total_skipped ?? 0} />
      <div className="flex justify-end gap-3">
        {mode === "list" && <ExportButton exporting={exporting} onExport={onExport} />}
        <ViewSwitch mode={mode} onChange={onModeChange} />
      </div>
      {/* A box of its own for each view: a view opens at its top, never at the other's scroll position. */}
      <div key={mode} className="min-h-0 flex-1 overflow-auto">
        {mode === "list" ? (
          <InvoiceListView rows={sorted} sort={sort} onSortChange={onSortChange} marks={marks} sourceType={record.sourceType} />
        ) : (
          <CategoryView groups={groups} marks={marks} sourceType={record.sourceType} />
        )}
      </div>
    </div>
  );
}

export function MainArea(props: MainAreaProps) {
  const [mode, setMode] = useState<ViewMode>("list");
  const [sort, setSort] = useState<SortConfig>({ field: "file_name", direction: "asc" });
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

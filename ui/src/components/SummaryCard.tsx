import { formatDateTime, formatMoney } from "../lib/format";
import { recognitionRate } from "../lib/invoices";
import type { Buyer, BuyerMismatchResult, DuplicateResult, HistoryRecord } from "../lib/types";
import { BlurredText } from "./BlurredText";
import { SOURCE_ICONS, SOURCE_LABELS } from "./sourceLabels";
import { WarningIcon } from "./WarningIcon";

function Figure({ value, colour, label }: { value: string; colour: string; label: string }) {
  return (
    <div className="text-center">
      <div className={`text-2xl font-bold ${colour}`}>{value}</div>
      <div className="mt-1 text-xs text-gray-500">{label}</div>
    </div>
  );
}

export function SummaryCard({
  record,
  duplicateResult,
  buyerMismatchResult,
  buyers,
}: {
  record: HistoryRecord;
  duplicateResult: DuplicateResult | null;
  buyerMismatchResult: BuyerMismatchResult | null;
  buyers: Buyer[];
}) {
  const { result } = record;
  const duplicates = duplicateResult?.currentDuplicateCount ?? 0;
  const mismatches = buyerMismatchResult?.count ?? 0;
  return (
    <div className="rounded-xl bg-white p-5 shadow-sm">
      <div className="flex items-center gap-3 border-b border-gray-100 pb-4">
        <span className="text-3xl">{SOURCE_ICONS[record.sourceType]}</span>
        <div className="min-w-0">
          <h2 className="truncate text-lg font-bold text-gray-800" title={record.sourceName}>
            {record.sourceName}
          </h2>
          <div className="mt-1 flex items-center gap-2 text-xs text-gray-500">
            <span className="rounded bg-gray-100 px-1.5 py-0.5">{SOURCE_LABELS[record.sourceType]}</span>
            <span>{formatDateTime(record.timestamp)}</span>
          </div>
        </div>
      </div>
      <div className="grid grid-cols-5 gap-4 pt-4">
        <Figure value={formatMoney(result.grand_total)} colour="text-green-600" label="金额总计" />
        <Figure value={String(result.total_files)} colour="text-gray-700" label="发票数量" />
        <Figure
          value={`${recognitionRate(result)}%`}
          colour="text-blue-600"
          label={`识别率 (${result.total_success}/${result.total_files})`}
        />
        <Figure value={String(duplicates)} colour={duplicates > 0 ? "text-red-600" : "text-gray-300"} label="重复(张)" />
        <Figure value={String(mismatches)} colour={mismatches > 0 ? "text-orange-500" : "text-gray-300"} label="购买方不匹配" />
      </div>
      {buyers.length > 0 && (
        <div className="mt-4 flex flex-wrap items-center gap-1 rounded-lg bg-blue-50 px-3 py-2 text-sm text-blue-700">
          <span>🏢</span>
          <span className="font-bold">匹配购买方：</span>
          {buyers.map((buyer, index) => (
            <span key={buyer.id}>
              {index > 0 && "、"}
              <BlurredText>{buyer.name}</BlurredText>
            </span>
          ))}
        </div>
      )}
      {result.total_failed > 0 && (
        <div className="mt-3 flex items-center gap-2 rounded-lg bg-yellow-50 px-3 py-2 text-sm text-yellow-700">
          <WarningIcon />
          <span>{result.total_failed} 个发票需要人工核对</span>
        </div>
      )}
    </div>
  );
}

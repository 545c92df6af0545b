import { Fragment, useLayoutEffect, useRef } from "react";
import { formatDateTime, formatMoney } from "../lib/format";
import { recognitionRate } from "../lib/invoices";
import type { Buyer, BuyerMismatchResult, DuplicateResult, HistoryRecord } from "../lib/types";
import { BlurredText } from "./BlurredText";
import { CARD_EDGE } from "./cardLook";
import { SOURCE_ICONS, SOURCE_LABELS } from "./sourceLabels";
import { WarningIcon } from "./WarningIcon";

// The figures share one size: 1.5rem, or less where the widest of them would
// not fit its column. --figure-ems, the widest figure's width in em, is
// measured once per change of the figures; the column's width (100cqi) then
// gives the size at every window width without measuring again.
const FIGURE_FONT_SIZE = "min(1.5rem, (100cqi - 2px) / var(--figure-ems, 1))";

function Figure({ value, colour, label }: { value: string; colour: string; label: string }) {
  return (
    <div className="@container min-w-0 text-center">
      <div
        data-figure
        className={`inline-block h-8 whitespace-nowrap align-top font-bold leading-8 ${colour}`}
        style={{ fontSize: FIGURE_FONT_SIZE }}
      >
        {value}
      </div>
      <div className="mt-1 text-xs text-gray-500">{label}</div>
    </div>
  );
}

/** Sets --figure-ems on the row of figures: the width of its widest figure in em. */
function useWidestFigure(figures: string[]) {
  const row = useRef<HTMLDivElement>(null);
  const key = figures.join("\n");
  useLayoutEffect(() => {
    const element = row.current;
    if (!element) return;
    const ems = [...element.querySelectorAll<HTMLElement>("[data-figure]")].map(
      (figure) => figure.getBoundingClientRect().width / parseFloat(getComputedStyle(figure).fontSize),
    );
    const widest = Math.max(...ems.filter(Number.isFinite));
    if (widest > 0) element.style.setProperty("--figure-ems", String(widest));
  }, [key]);
  return row;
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
  const total = formatMoney(result.grand_total);
  const rate = `${recognitionRate(result)}%`;
  const figuresRow = useWidestFigure([total, String(result.total_files), rate, String(duplicates), String(mismatches)]);
  return (
    <div className={`rounded-xl bg-white p-5 short:p-3 ${CARD_EDGE}`}>
      <div className="flex items-center gap-3 border-b border-gray-100 pb-4 short:pb-2">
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
      <div ref={figuresRow} className="grid grid-cols-5 gap-4 pt-4 short:pt-2">
        <Figure value={total} colour="text-green-600" label="金额总计" />
        <Figure value={String(result.total_files)} colour="text-gray-700" label="发票数量" />
        <Figure value={rate} colour="text-blue-600" label={`识别率 (${result.total_success}/${result.total_files})`} />
        <Figure value={String(duplicates)} colour={duplicates > 0 ? "text-red-600" : "text-gray-300"} label="重复(张)" />
        <Figure value={String(mismatches)} colour={mismatches > 0 ? "text-orange-500" : "text-gray-300"} label="购买方不匹配" />
      </div>
      {buyers.length > 0 && (
        <div className="mt-4 flex items-baseline gap-1 rounded-lg bg-blue-50 px-3 py-2 text-sm text-blue-700 short:mt-2 short:py-1">
          <span className="shrink-0">🏢</span>
          <span className="shrink-0 font-bold">匹配购买方：</span>
          {/* One run of text: the names wrap as words do, with nothing before a "、". */}
          <span className="min-w-0">
            {buyers.map((buyer, index) => (
              <Fragment key={buyer.id}>
                {index > 0 && "、"}
                <BlurredText>{buyer.name}</BlurredText>
              </Fragment>
            ))}
          </span>
        </div>
      )}
      {result.total_failed > 0 && (
        <div className="mt-3 flex items-center gap-2 rounded-lg bg-yellow-50 px-3 py-2 text-sm text-yellow-700 short:mt-2 short:py-1">
          <WarningIcon />
          <span>{result.total_failed} 个发票需要人工核对</span>
        </div>
      )}
    </div>
  );
}

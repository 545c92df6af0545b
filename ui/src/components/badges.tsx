import { usePlatform, type Platform } from "../platform";
import { buyerUnread } from "../lib/buyers";
import { formatMoney } from "../lib/format";
import { useDemoModeContext } from "../hooks/DemoMode";
import type { BuyerMismatch, DuplicateGroup, SourceType } from "../lib/types";
import type { InvoiceRow } from "../lib/invoices";

/** What the views need to mark one row. */
export interface RowMarks {
  duplicateGroups: Map<string, DuplicateGroup>;
  mismatches: Map<string, BuyerMismatch> | null;
}

export function duplicateGroupOf(row: InvoiceRow, marks: RowMarks): DuplicateGroup | undefined {
  return row.invoice_number ? marks.duplicateGroups.get(row.invoice_number) : undefined;
}

const badge = "inline-block whitespace-nowrap rounded px-1.5 py-0.5 text-xs";

function duplicateTooltip(row: InvoiceRow, group: DuplicateGroup): string {
  const others = group.files.filter((f) => f.filePath !== row.file_path).map((f) => `• ${f.sourceName}/${f.fileName}`);
  return ["重复发票！与以下文件重复：", ...others].join("\n");
}

function RedDuplicateBadge({ row, group }: { row: InvoiceRow; group: DuplicateGroup }) {
  return (
    <span className={`${badge} bg-red-100 text-red-700`} title={duplicateTooltip(row, group)}>
      重复
    </span>
  );
}

function MismatchBadge({ row }: { row: InvoiceRow }) {
  const { isDemoMode } = useDemoModeContext();
  const title = isDemoMode
    ? "购买方不匹配"
    : ["购买方不匹配", `名称: ${row.buyer_name || "未识别"}`, `税号: ${row.buyer_tax_id || "未识别"}`].join("\n");
  return (
    <span className={`${badge} bg-orange-100 text-orange-700`} title={title}>
      不匹配
    </span>
  );
}

const Normal = () => <span className={`${badge} bg-green-100 text-green-700`}>正常</span>;

export function DuplicateBadge({ row, marks }: { row: InvoiceRow; marks: RowMarks }) {
  const group = duplicateGroupOf(row, marks);
  return group ? <RedDuplicateBadge row={row} group={group} /> : <Normal />;
}

// An invoice the buyer check skipped (buyerUnread) is said to be unchecked
// rather than shown as a match.
const UnreadBuyerBadge = () => (
  <span className={`${badge} bg-gray-100 text-gray-500`} title="购买方未识别，请核对">
    未识别
  </span>
);

export function BuyerBadge({ row, marks }: { row: InvoiceRow; marks: RowMarks }) {
  if (!marks.mismatches) return <span className={`${badge} bg-gray-100 text-gray-500`}>--</span>;
  if (marks.mismatches.has(row.file_path)) return <MismatchBadge row={row} />;
  if (buyerUnread(row)) return <UnreadBuyerBadge />;
  return <span className={`${badge} bg-green-100 text-green-700`}>匹配</span>;
}

export function StatusBadges({ row, marks }: { row: InvoiceRow; marks: RowMarks }) {
  const group = duplicateGroupOf(row, marks);
  const mismatch = marks.mismatches?.has(row.file_path) ?? false;
  const unread = marks.mismatches !== null && !mismatch && buyerUnread(row);
  if (!group && !mismatch && !unread) return <Normal />;
  return (
    <span className="inline-flex gap-1">
      {group && <RedDuplicateBadge row={row} group={group} />}
      {mismatch && <MismatchBadge row={row} />}
      {unread && <UnreadBuyerBadge />}
    </span>
  );
}

export function AmountCell({ amount }: { amount: number | null }) {
  if (amount === null) return <span className={`${badge} bg-yellow-100 text-yellow-700`}>待核对</span>;
  return <span className="text-gray-900">{formatMoney(amount)}</span>;
}

/** Opens a PDF with the system's default application; a failure gets a native message box. */
export async function openInvoiceFile(
  platform: Platform,
  filePath: string,
  fileName: string,
): Promise<void> {
  try {
    await platform.openPath(filePath);
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    await platform.message(`无法打开文件 "${fileName}"\n\n错误信息: ${text}`, { title: "打开失败", kind: "error" });
  }
}

export function OpenButton({ row, sourceType }: { row: InvoiceRow; sourceType: SourceType }) {
  const platform = usePlatform();
  if (sourceType === "zip" || sourceType === "rar") {
    return (
      <button type="button" disabled className="cursor-not-allowed text-xs text-gray-400" title="压缩包来源，文件已删除">
        打开
      </button>
    );
  }
  return (
    <button
      type="button"
      className="text-xs text-blue-600 hover:underline"
      title="使用默认程序打开"
      onClick={() => void openInvoiceFile(platform, row.file_path, row.file_name)}
    >
      打开
    </button>
  );
}

import { memo, useState, type ReactNode } from "react";
import { useVisibleRows } from "../hooks/useVisibleRows";
import { formatMoney } from "../lib/format";
import { sumMoney } from "../lib/money";
import { displayedInvoiceNumber, type CategoryGroup, type InvoiceRow } from "../lib/invoices";
import type { SourceType } from "../lib/types";
import { BlurredText } from "./BlurredText";
import { AmountCell, duplicateGroupOf, OpenButton, StatusBadges, type RowMarks } from "./badges";
import { ROW_CELL, ROW_HEIGHT, ROW_LINE, SpacerRow } from "./tableRows";
import { CARD_EDGE } from "./cardLook";

// One set of column widths for every group, so that the columns line up from
// group to group whatever each group holds. The file and buyer names share
// what is left, never less than FLEXIBLE_MIN each; a narrower window scrolls
// the table sideways.
const COLUMNS: { header: string; width?: number }[] = [
  { header: "序号", width: 56 },
  { header: "文件名" },
  { header: "金额", width: 128 },
  { header: "状态", width: 120 },
  { header: "发票号码", width: 176 },
  { header: "购买方" },
  { header: "操作", width: 72 },
];
const FLEXIBLE_MIN = 120;
const TABLE_MIN_WIDTH = COLUMNS.reduce((sum, c) => sum + (c.width ?? FLEXIBLE_MIN), 0);

const GroupRow = memo(function GroupRow({ row, index, marks, sourceType }: { row: InvoiceRow; index: number; marks: RowMarks; sourceType: SourceType }) {
  const cell = (content: ReactNode, align = "text-left") => (
    <td className={`${ROW_CELL} ${align}`}>
      <div className={ROW_LINE}>{content}</div>
    </td>
  );
  return (
    <tr className={duplicateGroupOf(row, marks) ? "bg-red-50" : "hover:bg-gray-50"}>
      {cell(<span className="text-xs text-gray-400">{index + 1}</span>)}
      {cell(
        <div className="max-w-[200px] truncate" title={row.file_name}>
          {row.file_name}
        </div>,
      )}
      {cell(<AmountCell amount={row.amount} />, "text-right")}
      {cell(<StatusBadges row={row} marks={marks} />)}
      {cell(<BlurredText className="font-mono text-xs">{displayedInvoiceNumber(row)}</BlurredText>)}
      {cell(
        <div className="max-w-[150px] truncate">
          <BlurredText title={row.buyer_name || "-"}>{row.buyer_name || "-"}</BlurredText>
        </div>,
      )}
      {cell(<OpenButton row={row} sourceType={sourceType} />)}
    </tr>
  );
});

// An expanded group draws only its rows in sight (useVisibleRows), so that
// a group of thousands, or all of them expanded, opens at once.
function GroupTable({ group, marks, sourceType }: { group: CategoryGroup; marks: RowMarks; sourceType: SourceType }) {
  const visible = useVisibleRows<HTMLTableSectionElement>(group.invoices.length, ROW_HEIGHT);
  return (
    <div className="overflow-x-auto border-t border-gray-100">
      <table className="w-full table-fixed border-separate border-spacing-0 text-sm text-gray-600" style={{ minWidth: TABLE_MIN_WIDTH }}>
        <colgroup>
          {COLUMNS.map((c) => (
            <col key={c.header} style={c.width ? { width: c.width } : undefined} />
          ))}
        </colgroup>
        <thead>
          <tr className="bg-gray-50 text-xs text-gray-500">
            {COLUMNS.map(({ header }) => (
              <th key={header} className={`px-3 py-2 font-medium ${header === "金额" ? "text-right" : "text-left"}`}>
                {header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody ref={visible.origin}>
          <SpacerRow height={visible.before} columns={COLUMNS.length} />
          {visible.indexes.map((index) => (
            <GroupRow key={index} row={group.invoices[index]} index={index} marks={marks} sourceType={sourceType} />
          ))}
          <SpacerRow height={visible.after} columns={COLUMNS.length} />
        </tbody>
      </table>
    </div>
  );
}

export const CategoryView = memo(function CategoryView({ groups, marks, sourceType }: { groups: CategoryGroup[]; marks: RowMarks; sourceType: SourceType }) {
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());

  if (groups.length === 0) {
    return <div className={`rounded-xl bg-white p-10 text-center text-gray-400 ${CARD_EDGE}`}>暂无发票数据</div>;
  }

  const allExpanded = groups.every((g) => expanded.has(g.category));
  const toggle = (category: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (!next.delete(category)) next.add(category);
      return next;
    });
  const count = groups.reduce((sum, g) => sum + g.count, 0);
  const total = sumMoney(groups.map((g) => g.total));

  return (
    <div className="space-y-3">
      <div className="flex justify-end">
        <button
          type="button"
          className="text-sm text-blue-600 hover:underline"
          onClick={() => setExpanded(allExpanded ? new Set() : new Set(groups.map((g) => g.category)))}
        >
          {allExpanded ? "全部折叠" : "全部展开"}
        </button>
      </div>
      {groups.map((group) => {
        const open = expanded.has(group.category);
        return (
          <div key={group.category} className={`overflow-hidden rounded-xl bg-white ${CARD_EDGE}`}>
            <button type="button" className="flex w-full items-center gap-2 px-4 py-3 text-left" onClick={() => toggle(group.category)} aria-expanded={open}>
              <span className={`text-xs text-gray-400 transition-transform ${open ? "rotate-90" : ""}`}>▶</span>
              <span className="font-medium text-gray-800">{group.category}</span>
              <span className="text-sm text-gray-400">({group.count} 张)</span>
              <span className="ml-auto font-medium text-green-600">{formatMoney(group.total)}</span>
            </button>
            {open && <GroupTable group={group} marks={marks} sourceType={sourceType} />}
          </div>
        );
      })}
      <div className="flex items-center rounded-xl bg-blue-50 px-4 py-3 text-gray-800">
        <strong>总计</strong>
        <span className="ml-1 text-xs text-gray-500">
          ({count} 张发票，{groups.length} 个分类)
        </span>
        <strong className="ml-auto">{formatMoney(total)}</strong>
      </div>
    </div>
  );
});

import { memo, useCallback, useMemo, useRef, type MouseEvent, type ReactNode, type UIEvent } from "react";
import { useVisibleRows } from "../hooks/useVisibleRows";
import { formatMoney } from "../lib/format";
import { displayedCategory, displayedInvoiceNumber, nextSort, type InvoiceRow, type SortConfig, type SortField } from "../lib/invoices";
import type { SourceType } from "../lib/types";
import { BlurredText } from "./BlurredText";
import { AmountCell, BuyerBadge, DuplicateBadge, duplicateGroupOf, OpenButton, type RowMarks } from "./badges";
import { ONE_LINE, ROW_CELL, ROW_HEIGHT, ROW_LINE, SpacerRow } from "./tableRows";
import { CARD_EDGE } from "./cardLook";

// The invoice list. The "操作" column is pinned at the right edge: it stands
// beside the columns that scroll sideways, not above them, so no column is
// ever drawn under it (they end at its left edge, which casts the shadow).
// The list is as tall as its rows and scrolls with the main area; its header
// sticks to the top of the main area, its total and the sideways scroll bar
// to the bottom, so the bar is in reach wherever the list stands. Only the
// rows in sight are drawn (useVisibleRows), the same ones in both halves,
// which stand in one box and so scroll up and down together, row by row.

interface Column {
  id: string;
  header: string;
  width: number;
  sortField?: SortField;
  alignRight?: boolean;
  cell: (row: InvoiceRow, index: number) => ReactNode;
}

const PINNED_SHADOW = "-4px 0 8px -4px rgba(0,0,0,0.15)";
const PINNED_WIDTH = 80;

function buildColumns(marks: RowMarks): Column[] {
  return [
    { id: "index", header: "序号", width: 65, cell: (_row, index) => <span className="text-xs text-gray-400">{index + 1}</span> },
    {
      id: "file_name",
      header: "文件名",
      width: 200,
      sortField: "file_name",
      cell: (row) => (
        <div className="truncate" title={row.file_name}>
          {row.file_name}
        </div>
      ),
    },
    // Wide enough for -¥99,999,999.99 with the cell's padding as the gap before the next badge.
    { id: "amount", header: "金额", width: 130, sortField: "amount", alignRight: true, cell: (row) => <AmountCell amount={row.amount} /> },
    { id: "duplicate", header: "重复", width: 60, cell: (row) => <DuplicateBadge row={row} marks={marks} /> },
    { id: "buyer_match", header: "购买方", width: 90, cell: (row) => <BuyerBadge row={row} marks={marks} /> },
    {
      id: "invoice_number",
      header: "发票号码",
      width: 170,
      sortField: "invoice_number",
      cell: (row) => <BlurredText className="font-mono text-xs">{displayedInvoiceNumber(row)}</BlurredText>,
    },
    {
      id: "category",
      header: "分类",
      // Six characters (鉴证咨询服务) whole; longer names are cut, whole in the tooltip.
      width: 120,
      sortField: "category",
      cell: (row) => (
        <span
          className="inline-block max-w-full truncate rounded bg-blue-50 px-1.5 py-0.5 align-middle text-xs text-blue-700"
          title={displayedCategory(row)}
        >
          {displayedCategory(row)}
        </span>
      ),
    },
    {
      id: "buyer_name",
      header: "购买方",
      width: 150,
      cell: (row) => (
        <div className="truncate">
          <BlurredText title={row.buyer_name || "-"}>{row.buyer_name || "-"}</BlurredText>
        </div>
      ),
    },
    {
      id: "buyer_tax_id",
      header: "税号",
      width: 170,
      cell: (row) => <BlurredText className="font-mono text-xs">{row.buyer_tax_id || "-"}</BlurredText>,
    },
    {
      id: "folder_name",
      header: "来源",
      width: 80,
      sortField: "folder_name",
      cell: (row) => (
        <span className="inline-block max-w-full truncate rounded bg-gray-100 px-1.5 py-0.5 align-middle text-xs text-gray-600" title={row.folder_name}>
          {row.folder_name}
        </span>
      ),
    },
  ];
}

const alignOf = (column: Column) => (column.alignRight ? "text-right" : "text-left");

// Every cell holds one block of a fixed height, so that the rows of the two
// halves line up whatever their content.
const HEAD_CELL = "border-b border-gray-200 bg-gray-50 p-0 text-xs font-medium text-gray-500";
const FOOT_CELL = "bg-blue-50 p-0";
const HEAD_LINE = "h-10 px-3 leading-10";
const FOOT_LINE = `h-10 px-3 leading-10 ${ONE_LINE}`;

// A row of each half. Memoised: a scroll that brings new rows into sight
// draws those alone, not the rows that stay.
const ColumnsRow = memo(function ColumnsRow({ row, index, columns, duplicate }: { row: InvoiceRow; index: number; columns: Column[]; duplicate: boolean }) {
  return (
    <tr data-row={index} data-duplicate={duplicate || undefined} className={rowLook(duplicate)}>
      {columns.map((column) => (
        <td key={column.id} className={`${ROW_CELL} ${alignOf(column)}`}>
          <div className={ROW_LINE}>{column.cell(row, index)}</div>
        </td>
      ))}
    </tr>
  );
});

const PinnedRow = memo(function PinnedRow({ row, index, sourceType, duplicate }: { row: InvoiceRow; index: number; sourceType: SourceType; duplicate: boolean }) {
  return (
    <tr data-row={index} className={rowLook(duplicate)}>
      <td className={`${ROW_CELL} text-left`}>
        <div className={ROW_LINE}>
          <OpenButton row={row} sourceType={sourceType} />
        </div>
      </td>
    </tr>
  );
});

const rowLook = (duplicate: boolean) => (duplicate ? "bg-red-50" : "bg-white data-[lit]:bg-gray-50");

/** The columns that scroll sideways: a fixed layout as wide as its box, and never narrower than its columns. */
function ScrollingTable({ columns, minWidth, children }: { columns: Column[]; minWidth: number; children: ReactNode }) {
  return (
    <table className="table-fixed border-separate border-spacing-0 text-sm text-gray-600" style={{ width: "100%", minWidth }}>
      <colgroup>
        {columns.map((column) => (
          <col key={column.id} style={{ width: column.width }} />
        ))}
      </colgroup>
      {children}
    </table>
  );
}

function PinnedTable({ children }: { children: ReactNode }) {
  return (
    <table
      className="relative z-[1] shrink-0 table-fixed border-separate border-spacing-0 text-sm text-gray-600"
      style={{ width: PINNED_WIDTH, boxShadow: PINNED_SHADOW }}
      data-pinned="actions"
    >
      {children}
    </table>
  );
}

export const InvoiceListView = memo(function InvoiceListView({
  rows,
  total,
  sort,
  onSortChange,
  marks,
  sourceType,
}: {
  rows: InvoiceRow[];
  /** The sum of the rows' amounts. */
  total: number;
  sort: SortConfig;
  onSortChange: (sort: SortConfig) => void;
  marks: RowMarks;
  sourceType: SourceType;
}) {
  const columns = useMemo(() => buildColumns(marks), [marks]);
  const minWidth = useMemo(() => columns.reduce((sum, column) => sum + column.width, 0), [columns]);
  const visible = useVisibleRows<HTMLDivElement>(rows.length, ROW_HEIGHT);

  // The four boxes that scroll sideways together: header, rows, total and the bar.
  const head = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const foot = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const follow = useCallback((event: UIEvent<HTMLDivElement>) => {
    const left = event.currentTarget.scrollLeft;
    for (const box of [head.current, body.current, foot.current, bar.current]) {
      if (box && box !== event.currentTarget && box.scrollLeft !== left) box.scrollLeft = left;
    }
  }, []);

  // A row is lit under the pointer in both halves at once.
  const lit = useRef<number | null>(null);
  const light = useCallback((index: number | null) => {
    if (lit.current === index) return;
    const list = body.current?.closest("[data-invoice-list]");
    list?.querySelectorAll(`tr[data-row="${lit.current}"]`).forEach((tr) => tr.removeAttribute("data-lit"));
    lit.current = index;
    if (index !== null) list?.querySelectorAll(`tr[data-row="${index}"]`).forEach((tr) => tr.setAttribute("data-lit", ""));
  }, []);
  const onPointer = useCallback(
    (event: MouseEvent) => {
      const row = (event.target as Element).closest?.("tr[data-row]");
      light(row ? Number(row.getAttribute("data-row")) : null);
    },
    [light],
  );

  if (rows.length === 0) {
    return <div className={`rounded-xl bg-white p-10 text-center text-gray-400 ${CARD_EDGE}`}>暂无发票数据</div>;
  }

  const isDuplicate = (index: number) => duplicateGroupOf(rows[index], marks) !== undefined;

  return (
    // overflow-clip, not hidden: the card must not become the box that the
    // sticky header and total stick to.
    <div className={`overflow-clip rounded-xl bg-white ${CARD_EDGE}`} data-invoice-list>
      <div className="sticky top-0 z-[2] flex">
        <div ref={head} className="min-w-0 flex-1 overflow-hidden" data-list-head>
          <ScrollingTable columns={columns} minWidth={minWidth}>
            <thead>
              <tr>
                {columns.map((column) => (
                  <th key={column.id} className={`${HEAD_CELL} ${alignOf(column)}`}>
                    <div className={`${HEAD_LINE} ${ONE_LINE}`}>
                      {column.sortField ? (
                        <button type="button" className="whitespace-nowrap hover:text-gray-800" onClick={() => onSortChange(nextSort(sort, column.sortField!))}>
                          {column.header}
                          {sort.field === column.sortField && (
                            <span className="ml-1 text-blue-600">{sort.direction === "asc" ? "↑" : "↓"}</span>
                          )}
                        </button>
                      ) : (
                        column.header
                      )}
                    </div>
                  </th>
                ))}
              </tr>
            </thead>
          </ScrollingTable>
        </div>
        <PinnedTable>
          <thead>
            <tr>
              <th className={`${HEAD_CELL} text-left`}>
                <div className={HEAD_LINE}>操作</div>
              </th>
            </tr>
          </thead>
        </PinnedTable>
      </div>

      <div ref={visible.origin} className="flex" onMouseOver={onPointer} onMouseLeave={() => light(null)}>
        <div ref={body} onScroll={follow} className="scrollbar-hidden min-w-0 flex-1 overflow-x-auto overflow-y-hidden" data-list-columns>
          <ScrollingTable columns={columns} minWidth={minWidth}>
            <tbody>
              <SpacerRow height={visible.before} columns={columns.length} />
              {visible.indexes.map((index) => (
                <ColumnsRow key={index} row={rows[index]} index={index} columns={columns} duplicate={isDuplicate(index)} />
              ))}
              <SpacerRow height={visible.after} columns={columns.length} />
            </tbody>
          </ScrollingTable>
        </div>
        <PinnedTable>
          <tbody>
            <SpacerRow height={visible.before} columns={1} />
            {visible.indexes.map((index) => (
              <PinnedRow key={index} row={rows[index]} index={index} sourceType={sourceType} duplicate={isDuplicate(index)} />
            ))}
            <SpacerRow height={visible.after} columns={1} />
          </tbody>
        </PinnedTable>
      </div>

      <div className="sticky bottom-0 z-[2] bg-white">
        <div className="flex text-gray-800">
          <div ref={foot} className="min-w-0 flex-1 overflow-hidden" data-list-foot>
            <ScrollingTable columns={columns} minWidth={minWidth}>
              <tfoot>
                <tr>
                  <td colSpan={2} className={FOOT_CELL}>
                    <div className={FOOT_LINE}>
                      <strong>总计</strong>
                      <span className="ml-1 text-xs text-gray-500">({rows.length} 项)</span>
                    </div>
                  </td>
                  {columns.slice(2).map((column) => (
                    <td key={column.id} className={`${FOOT_CELL} ${alignOf(column)}`}>
                      <div className={FOOT_LINE}>{column.id === "amount" && <strong>{formatMoney(total)}</strong>}</div>
                    </td>
                  ))}
                </tr>
              </tfoot>
            </ScrollingTable>
          </div>
          <PinnedTable>
            <tfoot>
              <tr>
                <td className={FOOT_CELL}>
                  <div className={FOOT_LINE} />
                </td>
              </tr>
            </tfoot>
          </PinnedTable>
        </div>
        <div className="flex">
          <div ref={bar} onScroll={follow} className="min-w-0 flex-1 overflow-x-auto overflow-y-hidden" data-list-scrollbar aria-hidden="true">
            <div className="h-px" style={{ width: "100%", minWidth }} />
          </div>
          <div className="shrink-0" style={{ width: PINNED_WIDTH }} />
        </div>
      </div>
    </div>
  );
});

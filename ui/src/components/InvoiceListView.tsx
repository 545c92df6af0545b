import { useMemo, type CSSProperties } from "react";
import { flexRender, getCoreRowModel, useReactTable, type Column, type ColumnDef } from "@tanstack/react-table";
import { formatMoney } from "../lib/format";
import {
  displayedCategory,
  displayedInvoiceNumber,
  nextSort,
  sumAmounts,
  type InvoiceRow,
  type SortConfig,
  type SortField,
} from "../lib/invoices";
import type { SourceType } from "../lib/types";
import { BlurredText } from "./BlurredText";
import { AmountCell, BuyerBadge, DuplicateBadge, duplicateGroupOf, OpenButton, type RowMarks } from "./badges";

interface ColumnMeta {
  sortField?: SortField;
  alignRight?: boolean;
}

const PINNED_SHADOW = "-4px 0 8px -4px rgba(0,0,0,0.15)";

function buildColumns(marks: RowMarks, sourceType: SourceType): ColumnDef<InvoiceRow>[] {
  const meta = (m: ColumnMeta) => m;
  return [
    { id: "index", header: "序号", size: 65, cell: (c) => <span className="text-xs text-gray-400">{c.row.index + 1}</span> },
    {
      id: "file_name",
      header: "文件名",
      size: 200,
      meta: meta({ sortField: "file_name" }),
      cell: ({ row: { original } }) => (
        <div className="max-w-[200px] truncate" title={original.file_name}>
          {original.file_name}
        </div>
      ),
    },
    {
      id: "amount",
      header: "金额",
      size: 100,
      meta: meta({ sortField: "amount", alignRight: true }),
      cell: ({ row: { original } }) => <AmountCell amount={original.amount} />,
    },
    { id: "duplicate", header: "重复", size: 60, cell: ({ row: { original } }) => <DuplicateBadge row={original} marks={marks} /> },
    { id: "buyer_match", header: "购买方", size: 90, cell: ({ row: { original } }) => <BuyerBadge row={original} marks={marks} /> },
    {
      id: "invoice_number",
      header: "发票号码",
      size: 150,
      meta: meta({ sortField: "invoice_number" }),
      cell: ({ row: { original } }) => <BlurredText className="font-mono text-xs">{displayedInvoiceNumber(original)}</BlurredText>,
    },
    {
      id: "category",
      header: "分类",
      size: 100,
      meta: meta({ sortField: "category" }),
      cell: ({ row: { original } }) => (
        <span className="rounded bg-blue-50 px-1.5 py-0.5 text-xs text-blue-700">{displayedCategory(original)}</span>
      ),
    },
    {
      id: "buyer_name",
      header: "购买方",
      size: 150,
      cell: ({ row: { original } }) => (
        <div className="max-w-[150px] truncate">
          <BlurredText title={original.buyer_name || "-"}>{original.buyer_name || "-"}</BlurredText>
        </div>
      ),
    },
    {
      id: "buyer_tax_id",
      header: "税号",
      size: 150,
      cell: ({ row: { original } }) => <BlurredText className="font-mono text-xs">{original.buyer_tax_id || "-"}</BlurredText>,
    },
    {
      id: "folder_name",
      header: "来源",
      size: 80,
      meta: meta({ sortField: "folder_name" }),
      cell: ({ row: { original } }) => (
        <span className="inline-block max-w-[72px] truncate rounded bg-gray-100 px-1.5 py-0.5 text-xs text-gray-600" title={original.folder_name}>
          {original.folder_name}
        </span>
      ),
    },
    { id: "actions", header: "操作", size: 80, cell: ({ row: { original } }) => <OpenButton row={original} sourceType={sourceType} /> },
  ];
}

function cellStyle(column: Column<InvoiceRow>, background: string): CSSProperties {
  const style: CSSProperties = { width: column.getSize(), minWidth: column.getSize() };
  if (column.getIsPinned() === "right") {
    Object.assign(style, { position: "sticky", right: 0, zIndex: 1, background, boxShadow: PINNED_SHADOW });
  }
  return style;
}

const alignOf = (column: Column<InvoiceRow>) =>
  (column.columnDef.meta as ColumnMeta | undefined)?.alignRight ? "text-right" : "text-left";

const HEADER_BG = "#f9fafb";
const ROW_BG = "#ffffff";
const DUPLICATE_BG = "#fef2f2";
const FOOTER_BG = "#eff6ff";

export function InvoiceListView({
  rows,
  sort,
  onSortChange,
  marks,
  sourceType,
}: {
  rows: InvoiceRow[];
  sort: SortConfig;
  onSortChange: (sort: SortConfig) => void;
  marks: RowMarks;
  sourceType: SourceType;
}) {
  const columns = useMemo(() => buildColumns(marks, sourceType), [marks, sourceType]);
  const total = useMemo(() => sumAmounts(rows), [rows]);
  const table = useReactTable({
    data: rows,
    columns,
    getCoreRowModel: getCoreRowModel(),
    state: { columnPinning: { right: ["actions"] } },
  });

  if (rows.length === 0) {
    return <div className="rounded-xl bg-white p-10 text-center text-gray-400 shadow-sm">暂无发票数据</div>;
  }

  const leafColumns = table.getVisibleLeafColumns();
  return (
    <div className="overflow-x-auto rounded-xl bg-white shadow-sm">
      <table className="table-fixed border-collapse text-sm text-gray-600" style={{ minWidth: table.getTotalSize(), width: "100%" }}>
        <thead>
          {table.getHeaderGroups().map((group) => (
            <tr key={group.id} className="border-b border-gray-200 bg-gray-50">
              {group.headers.map((header) => {
                const field = (header.column.columnDef.meta as ColumnMeta | undefined)?.sortField;
                const label = flexRender(header.column.columnDef.header, header.getContext());
                return (
                  <th
                    key={header.id}
                    className={`px-3 py-2.5 text-xs font-medium text-gray-500 ${alignOf(header.column)}`}
                    style={cellStyle(header.column, HEADER_BG)}
                  >
                    {field ? (
                      <button type="button" className="hover:text-gray-800" onClick={() => onSortChange(nextSort(sort, field))}>
                        {label}
                        {sort.field === field && <span className="ml-1 text-blue-600">{sort.direction === "asc" ? "↑" : "↓"}</span>}
                      </button>
                    ) : (
                      label
                    )}
                  </th>
                );
              })}
            </tr>
          ))}
        </thead>
        <tbody>
          {table.getRowModel().rows.map((row) => {
            const duplicate = duplicateGroupOf(row.original, marks) !== undefined;
            return (
              <tr key={row.id} className={`border-b border-gray-100 ${duplicate ? "bg-red-50" : "hover:bg-gray-50"}`} data-duplicate={duplicate || undefined}>
                {row.getVisibleCells().map((cell) => (
                  <td key={cell.id} className={`px-3 py-2 ${alignOf(cell.column)}`} style={cellStyle(cell.column, duplicate ? DUPLICATE_BG : ROW_BG)}>
                    {flexRender(cell.column.columnDef.cell, cell.getContext())}
                  </td>
                ))}
              </tr>
            );
          })}
        </tbody>
        <tfoot>
          <tr className="bg-blue-50 text-gray-800">
            <td colSpan={2} className="px-3 py-2.5">
              <strong>总计</strong>
              <span className="ml-1 text-xs text-gray-500">({rows.length} 项)</span>
            </td>
            {leafColumns.slice(2).map((column) => (
              <td key={column.id} className={`px-3 py-2.5 ${alignOf(column)}`} style={cellStyle(column, FOOTER_BG)}>
                {column.id === "amount" && <strong>{formatMoney(total)}</strong>}
              </td>
            ))}
          </tr>
        </tfoot>
      </table>
    </div>
  );
}

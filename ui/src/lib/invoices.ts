import { sumMoney } from "./money";
import type { AnalysisResult, FolderSummary, InvoiceResult } from "./types";

/** One invoice with the folder it came from. */
export interface InvoiceRow extends InvoiceResult {
  folder_name: string;
  folder_path: string;
}

export type SortField = "file_name" | "amount" | "invoice_number" | "category" | "folder_name";
export type SortDirection = "asc" | "desc";

export interface SortConfig {
  field: SortField;
  direction: SortDirection;
}

export const OTHER_CATEGORY = "其他";

export const displayedInvoiceNumber = (row: InvoiceResult) => row.invoice_number || "-";
export const displayedCategory = (row: InvoiceResult) => row.category || OTHER_CATEGORY;

export function invoiceRows(folders: FolderSummary[]): InvoiceRow[] {
  return folders.flatMap((folder) =>
    folder.invoices.map((invoice) => ({ ...invoice, folder_name: folder.folder_name, folder_path: folder.folder_path })),
  );
}

const compareText = (a: string, b: string) => a.localeCompare(b);
const compareChinese = (a: string, b: string) => a.localeCompare(b, "zh-CN");

const comparators: Record<SortField, (a: InvoiceRow, b: InvoiceRow) => number> = {
  file_name: (a, b) => compareText(a.file_name, b.file_name),
  folder_name: (a, b) => compareText(a.folder_name, b.folder_name),
  amount: (a, b) => (a.amount ?? 0) - (b.amount ?? 0),
  invoice_number: (a, b) => compareText(displayedInvoiceNumber(a), displayedInvoiceNumber(b)),
  category: (a, b) => compareChinese(displayedCategory(a), displayedCategory(b)),
};

/** A stable sort: rows that compare equal keep their order. */
export function sortRows(rows: InvoiceRow[], sort: SortConfig): InvoiceRow[] {
  const factor = sort.direction === "asc" ? 1 : -1;
  const compare = comparators[sort.field];
  return [...rows].sort((a, b) => factor * compare(a, b));
}

/** A click on a sortable header: the same field flips, another starts ascending. */
export function nextSort(current: SortConfig, field: SortField): SortConfig {
  if (current.field === field) return { field, direction: current.direction === "asc" ? "desc" : "asc" };
  return { field, direction: "asc" };
}

/** The sum of the rows' amounts in whole cents, a missing amount counting as 0. */
export const sumAmounts = (rows: InvoiceResult[]) => sumMoney(rows.map((row) => row.amount));

/** Share of invoices with an amount, as a whole percentage (halves up). */
export function recognitionRate(result: AnalysisResult): number {
  if (result.total_files === 0) return 0;
  return Math.round((result.total_success / result.total_files) * 100);
}

export interface CategoryGroup {
  category: string;
  count: number;
  total: number;
  invoices: InvoiceRow[];
}

/** Invoices grouped by category, largest total first (ties keep their first appearance). */
export function categoryGroups(rows: InvoiceRow[]): CategoryGroup[] {
  const groups = new Map<string, InvoiceRow[]>();
  for (const row of rows) {
    const category = displayedCategory(row);
    const list = groups.get(category);
    if (list) list.push(row);
    else groups.set(category, [row]);
  }
  return [...groups]
    .map(([category, invoices]) => ({ category, count: invoices.length, total: sumAmounts(invoices), invoices }))
    .sort((a, b) => b.total - a.total);
}

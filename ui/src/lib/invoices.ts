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

// One collator each, made once: a locale-aware comparison that builds its
// collator at every call (localeCompare with a locale) costs seconds over
// thousands of rows.
const pageLocale = new Intl.Collator();
const chinese = new Intl.Collator("zh-CN");

// The key each sortable field sorts by, and how two keys compare.
type SortKey = { key: (row: InvoiceRow) => string; compare: (a: string, b: string) => number } | { key: (row: InvoiceRow) => number };
const sortKeys: Record<SortField, SortKey> = {
  file_name: { key: (row) => row.file_name, compare: pageLocale.compare },
  folder_name: { key: (row) => row.folder_name, compare: pageLocale.compare },
  amount: { key: (row) => row.amount ?? 0 },
  invoice_number: { key: displayedInvoiceNumber, compare: pageLocale.compare },
  category: { key: displayedCategory, compare: chinese.compare },
};

/** A stable sort: rows that compare equal keep their order. Each row's key is taken once. */
export function sortRows(rows: InvoiceRow[], sort: SortConfig): InvoiceRow[] {
  const factor = sort.direction === "asc" ? 1 : -1;
  const order = rows.map((_, index) => index);
  const field = sortKeys[sort.field];
  if ("compare" in field) {
    const keys = rows.map(field.key);
    order.sort((a, b) => factor * field.compare(keys[a], keys[b]));
  } else {
    const keys = Float64Array.from(rows, field.key);
    order.sort((a, b) => factor * (keys[a] - keys[b]));
  }
  return order.map((index) => rows[index]);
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

/**
 * What the record view shows of one result: the total of its rows, made
 * once per result and kept as long as the result lives; each sort of the
 * rows and the category groups are made when first asked for and kept too,
 * so that switching records, views or sorts back and forth never computes
 * them again.
 */
export interface RecordRows {
  total: number;
  sorted: (sort: SortConfig) => InvoiceRow[];
  groups: () => CategoryGroup[];
}

const recordRowsOf = new WeakMap<FolderSummary[], RecordRows>();

export function recordRows(folders: FolderSummary[]): RecordRows {
  const known = recordRowsOf.get(folders);
  if (known) return known;
  const rows = invoiceRows(folders);
  const sorts = new Map<string, InvoiceRow[]>();
  let groups: CategoryGroup[] | undefined;
  const made: RecordRows = {
    total: sumAmounts(rows),
    sorted: (sort) => {
      const key = `${sort.field} ${sort.direction}`;
      let answer = sorts.get(key);
      if (!answer) sorts.set(key, (answer = sortRows(rows, sort)));
      return answer;
    },
    groups: () => (groups ??= categoryGroups(rows)),
  };
  recordRowsOf.set(folders, made);
  return made;
}

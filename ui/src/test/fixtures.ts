import type { AnalysisResult, FolderSummary, HistoryRecord, InvoiceResult } from "../lib/types";

/** An invoice of a test result; only the fields a test names differ from a plain success. */
export function invoice(fields: Partial<InvoiceResult> & { file_name: string }): InvoiceResult {
  return {
    file_path: `/invoices/${fields.file_name}`,
    amount: 100,
    match_type: "价税合计",
    error: null,
    needs_review: false,
    invoice_number: null,
    buyer_name: null,
    buyer_tax_id: null,
    category: "餐饮",
    ...fields,
  };
}

export function folder(folder_name: string, invoices: InvoiceResult[]): FolderSummary {
  const success = invoices.filter((i) => i.amount !== null).length;
  return {
    folder_path: `/invoices/${folder_name}`,
    folder_name,
    total_amount: invoices.reduce((s, i) => s + (i.amount ?? 0), 0),
    file_count: invoices.length,
    success_count: success,
    failed_count: invoices.length - success,
    invoices,
  };
}

export function result(...folders: FolderSummary[]): AnalysisResult {
  const all = folders.flatMap((f) => f.invoices);
  const success = all.filter((i) => i.amount !== null).length;
  return {
    root_path: "/invoices",
    folders,
    grand_total: all.reduce((s, i) => s + (i.amount ?? 0), 0),
    total_files: all.length,
    total_success: success,
    total_failed: all.length - success,
    skipped_files: [],
    total_skipped: 0,
  };
}

export function record(id: string, analysis: AnalysisResult, fields: Partial<HistoryRecord> = {}): HistoryRecord {
  return {
    id,
    timestamp: 1735689600000,
    sourceType: "folder",
    sourcePath: `/invoices/${id}`,
    sourceName: id,
    result: analysis,
    ...fields,
  };
}

/** A Storage held in memory whose reads and writes can be made to throw. */
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  failWrites = false;
  failReads = false;
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    if (this.failReads) throw new Error("SecurityError");
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new DOMException("quota exceeded", "QuotaExceededError");
    this.items.set(key, value);
  }
}

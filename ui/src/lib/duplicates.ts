import type { AnalysisResult, DuplicateFile, DuplicateResult, HistoryRecord } from "./types";

function eachInvoice(result: AnalysisResult, visit: (key: string, filePath: string, fileName: string) => void) {
  for (const folder of result.folders) {
    for (const invoice of folder.invoices) {
      if (invoice.invoice_number) visit(invoice.invoice_number, invoice.file_path, invoice.file_name);
    }
  }
}

/**
 * Duplicates of `result` (named `sourceName`, stored as `recordId` when it
 * has a record) against every other record of `history`. `shared` may
 * leave out beforehand the numbers known to occur once in all.
 */
export function checkDuplicates(
  result: AnalysisResult,
  sourceName: string,
  recordId: string | undefined,
  history: HistoryRecord[],
  shared: (key: string) => boolean = () => true,
): DuplicateResult {
  const byNumber = new Map<string, DuplicateFile[]>();
  const add = (key: string, file: DuplicateFile) => {
    if (!shared(key)) return;
    const files = byNumber.get(key);
    if (files) files.push(file);
    else byNumber.set(key, [file]);
  };

  eachInvoice(result, (key, filePath, fileName) =>
    add(key, { filePath, fileName, recordId, sourceName }),
  );
  for (const record of history) {
    if (recordId !== undefined && record.id === recordId) continue;
    eachInvoice(record.result, (key, filePath, fileName) =>
      add(key, { filePath, fileName, recordId: record.id, sourceName: record.sourceName }),
    );
  }

  const answer: DuplicateResult = { groups: [], currentDuplicateCount: 0, historyDuplicateCount: 0 };
  for (const [invoiceId, files] of byNumber) {
    if (files.length < 2) continue;
    answer.groups.push({ invoiceId, files });
    const current = files.filter((f) => f.recordId === undefined || f.recordId === recordId).length;
    answer.currentDuplicateCount += current;
    if (current < files.length) answer.historyDuplicateCount += current;
  }
  return answer;
}

/** How many invoices of a record carry each of its invoice numbers. */
function numbersOf(result: AnalysisResult): Map<string, number> {
  const numbers = new Map<string, number>();
  eachInvoice(result, (key) => numbers.set(key, (numbers.get(key) ?? 0) + 1));
  return numbers;
}

/**
 * The invoice numbers of the whole history, kept in step with it: a change
 * walks only the records it adds or removes, and counts again only the
 * records that share a number with them. It answers each record's
 * currentDuplicateCount (what the history list shows) and the whole
 * duplicate result of one record (what the record view shows).
 */
export class DuplicateIndex {
  private history: HistoryRecord[] = [];
  /** The records indexed, by id, with their numbers. */
  private readonly indexed = new Map<string, { result: AnalysisResult; numbers: Map<string, number> }>();
  /** Every number: how many invoices of the history carry it, and of which records. */
  private readonly byNumber = new Map<string, { total: number; records: Set<string> }>();
  private readonly counts = new Map<string, number>();

  /** Takes `history` as it stands now. */
  update(history: HistoryRecord[]) {
    this.history = history;
    const ids = new Map(history.map((record) => [record.id, record]));
    // Numbers whose records changed: only the records that carry one count again.
    const changed = new Set<string>();
    for (const [id, { result, numbers }] of this.indexed) {
      // A record changed elsewhere (its remark) keeps its result, and so its numbers.
      if (ids.get(id)?.result === result) continue;
      for (const [key, count] of numbers) {
        const entry = this.byNumber.get(key)!;
        entry.total -= count;
        entry.records.delete(id);
        if (entry.total === 0) this.byNumber.delete(key);
        changed.add(key);
      }
      this.indexed.delete(id);
      this.counts.delete(id);
    }
    for (const record of history) {
      if (this.indexed.has(record.id)) continue;
      const numbers = numbersOf(record.result);
      this.indexed.set(record.id, { result: record.result, numbers });
      this.counts.set(record.id, 0);
      for (const [key, count] of numbers) {
        const entry = this.byNumber.get(key);
        if (entry) {
          entry.total += count;
          entry.records.add(record.id);
        } else {
          this.byNumber.set(key, { total: count, records: new Set([record.id]) });
        }
        changed.add(key);
      }
    }
    const recount = new Set<string>();
    for (const key of changed) {
      for (const id of this.byNumber.get(key)?.records ?? []) recount.add(id);
    }
    for (const id of recount) this.counts.set(id, this.countOf(id));
  }

  private shared = (key: string) => (this.byNumber.get(key)?.total ?? 0) >= 2;

  /** The invoices of the record whose number occurs at least twice in the history. */
  private countOf(id: string): number {
    let count = 0;
    for (const [key, own] of this.indexed.get(id)!.numbers) {
      if (this.shared(key)) count += own;
    }
    return count;
  }

  /** currentDuplicateCount of every record of the history, by id. */
  currentCounts(): ReadonlyMap<string, number> {
    return new Map(this.counts);
  }

  /** The duplicate result of one record of the history against the others. */
  resultOf(record: HistoryRecord): DuplicateResult {
    return checkDuplicates(record.result, record.sourceName, record.id, this.history, this.shared);
  }
}

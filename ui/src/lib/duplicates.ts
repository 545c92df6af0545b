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

/** The invoice number of each invoice of a result that has one, in order. */
function numbersOf(result: AnalysisResult): string[] {
  const numbers: string[] = [];
  eachInvoice(result, (key) => numbers.push(key));
  return numbers;
}

/**
 * The invoice numbers of the whole history, kept in step with it: a change
 * walks only the records it adds or removes, and counts again only the
 * records it can have changed. It answers each record's
 * currentDuplicateCount (what the history list shows) and the whole
 * duplicate result of one record (what the record view shows).
 */
export class DuplicateIndex {
  private history: HistoryRecord[] = [];
  /** The records indexed, by id, with their numbers. */
  private readonly indexed = new Map<string, { result: AnalysisResult; numbers: string[] }>();
  /** How many invoices of the history carry each number. */
  private readonly totals = new Map<string, number>();
  /** The records that carry each number: its one record's id, or a list when more do (most numbers have one). */
  private readonly holders = new Map<string, string | string[]>();
  private readonly counts = new Map<string, number>();

  /** Takes `history` as it stands now. */
  update(history: HistoryRecord[]) {
    this.history = history;
    const ids = new Map(history.map((record) => [record.id, record]));
    // A record's count depends only on which of its numbers occur twice or
    // more: it changes for the records added, and for those that carry a
    // number whose total went from below two to two or more, or back.
    const recount = new Set<string>();
    const removed = new Set<string>();
    const lessened = new Set<string>();
    for (const [id, { result, numbers }] of this.indexed) {
      // A record changed elsewhere (its remark) keeps its result, and so its numbers.
      if (ids.get(id)?.result === result) continue;
      for (const key of numbers) {
        this.totals.set(key, this.totals.get(key)! - 1);
        lessened.add(key);
      }
      removed.add(id);
      this.indexed.delete(id);
      this.counts.delete(id);
    }
    for (const key of lessened) {
      const holders = this.holders.get(key)!;
      const left = (typeof holders === "string" ? [holders] : holders).filter((id) => !removed.has(id));
      if (left.length === 0) {
        this.holders.delete(key);
        this.totals.delete(key);
      } else {
        this.holders.set(key, left.length === 1 ? left[0] : left);
        if (this.totals.get(key)! < 2) left.forEach((id) => recount.add(id));
      }
    }
    for (const record of history) {
      if (this.indexed.has(record.id)) continue;
      const numbers = numbersOf(record.result);
      this.indexed.set(record.id, { result: record.result, numbers });
      recount.add(record.id);
      for (const key of numbers) {
        const before = this.totals.get(key) ?? 0;
        this.totals.set(key, before + 1);
        const holders = this.holders.get(key);
        if (holders === undefined) {
          this.holders.set(key, record.id);
        } else if (typeof holders === "string") {
          if (holders === record.id) continue;
          this.holders.set(key, [holders, record.id]);
          // One invoice elsewhere held the number alone: it is a duplicate now.
          if (before === 1) recount.add(holders);
        } else if (holders.at(-1) !== record.id) {
          holders.push(record.id);
        }
      }
    }
    for (const id of recount) this.counts.set(id, this.countOf(id));
  }

  private shared = (key: string) => (this.totals.get(key) ?? 0) >= 2;

  /** The invoices of the record whose number occurs at least twice in the history. */
  private countOf(id: string): number {
    let count = 0;
    for (const key of this.indexed.get(id)!.numbers) {
      if (this.shared(key)) count += 1;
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

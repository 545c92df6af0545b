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
 * has a record) against every other record of `history`.
 */
export function checkDuplicates(
  result: AnalysisResult,
  sourceName: string,
  recordId: string | undefined,
  history: HistoryRecord[],
): DuplicateResult {
  const byNumber = new Map<string, DuplicateFile[]>();
  const add = (key: string, file: DuplicateFile) => {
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

interface Entry {
  key: string;
  file: DuplicateFile;
}

function entriesOf(record: HistoryRecord): Entry[] {
  const entries: Entry[] = [];
  eachInvoice(record.result, (key, filePath, fileName) =>
    entries.push({ key, file: { filePath, fileName, recordId: record.id, sourceName: record.sourceName } }),
  );
  return entries;
}

/**
 * The duplicate result of every record against the rest of the history, the
 * same as `checkDuplicates` per record, from one index of the whole history
 * instead of one walk of it per record.
 */
export function checkAllDuplicates(history: HistoryRecord[]): Map<string, DuplicateResult> {
  const perRecord = history.map(entriesOf);
  // Every invoice number with its entries in history order.
  const index = new Map<string, DuplicateFile[]>();
  perRecord.flat().forEach(({ key, file }) => {
    const files = index.get(key);
    if (files) files.push(file);
    else index.set(key, [file]);
  });
  const sharedKeys = [...index].filter(([, files]) => files.length >= 2);

  const results = new Map<string, DuplicateResult>();
  history.forEach((record, position) => {
    const own = new Map<string, DuplicateFile[]>();
    for (const { key, file } of perRecord[position]) {
      const files = own.get(key);
      if (files) files.push(file);
      else own.set(key, [file]);
    }
    const answer: DuplicateResult = { groups: [], currentDuplicateCount: 0, historyDuplicateCount: 0 };
    // The record's own numbers come first, then the numbers only other records share.
    for (const [key, current] of own) {
      const all = index.get(key)!;
      // Most numbers occur once: nothing to gather for them.
      if (all.length < 2) continue;
      const others = all.filter((f) => f.recordId !== record.id);
      const files = [...current, ...others];
      answer.groups.push({ invoiceId: key, files });
      answer.currentDuplicateCount += current.length;
      if (others.length > 0) answer.historyDuplicateCount += current.length;
    }
    for (const [key, files] of sharedKeys) {
      if (!own.has(key)) answer.groups.push({ invoiceId: key, files });
    }
    results.set(record.id, answer);
  });
  return results;
}

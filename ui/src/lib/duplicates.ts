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

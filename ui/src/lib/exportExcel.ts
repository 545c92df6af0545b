import type { Platform } from "../platform";
import { sumMoney } from "./money";
import type { AnalysisResult, InvoiceResult } from "./types";
import { writeXlsx, type XlsxCell } from "./xlsx";

/** One invoice of the export, with the name of the folder it came from. */
export interface ExportRow {
  invoice: InvoiceResult;
  folderName: string;
}

export const EXPORT_SHEET_NAME = "发票明细";

/** Headers and widths (in characters) of the sheet's columns, in order. */
export const EXPORT_COLUMNS = [
  { header: "序号", width: 6 },
  { header: "文件名", width: 30 },
  { header: "金额", width: 15 },
  { header: "发票号码", width: 12 },
  { header: "分类", width: 12 },
  { header: "购买方名称", width: 25 },
  { header: "购买方税号", width: 22 },
  { header: "来源文件夹", width: 20 },
] as const;

/** The invoices of a result, folder by folder, in the order the analysis answered them. */
export function buildExportRows(result: AnalysisResult): ExportRow[] {
  return result.folders.flatMap((folder) =>
    folder.invoices.map((invoice) => ({ invoice, folderName: folder.folder_name })),
  );
}

const text = (value: string | null | undefined): XlsxCell => ({ type: "text", value: value ?? "" });
const number = (value: number): XlsxCell => ({ type: "number", value });

/**
 * Header row, one row per invoice and the total row. Every row has all eight
 * cells: a missing value is an empty text cell, not a hole. The total is
 * summed in whole cents.
 */
export function buildSheetData(rows: ExportRow[]): XlsxCell[][] {
  const header = EXPORT_COLUMNS.map((column) => text(column.header));
  const body = rows.map(({ invoice, folderName }, index) => [
    number(index + 1),
    text(invoice.file_name),
    invoice.amount === null ? text("") : number(invoice.amount),
    text(invoice.invoice_number),
    text(invoice.category ?? "其他"),
    text(invoice.buyer_name),
    text(invoice.buyer_tax_id),
    text(folderName),
  ]);
  const sum = sumMoney(rows.map(({ invoice }) => invoice.amount));
  const total = [text("合计"), text(`${rows.length} 项`), number(sum), ...Array.from({ length: 5 }, () => text(""))];
  return [header, ...body, total];
}

const UNSAFE_FILE_NAME_CHARS = /[<>:"/\\|?*]/g;
const pad = (value: number, width = 2) => String(value).padStart(width, "0");

/** "<source name>_发票明细_YYYYMMDD_HHMMSS.xlsx" in local time, with unsafe characters replaced. */
export function buildExportFileName(sourceName: string, at: Date = new Date()): string {
  const date = `${pad(at.getFullYear(), 4)}${pad(at.getMonth() + 1)}${pad(at.getDate())}`;
  const time = `${pad(at.getHours())}${pad(at.getMinutes())}${pad(at.getSeconds())}`;
  return `${sourceName.replace(UNSAFE_FILE_NAME_CHARS, "_")}_${EXPORT_SHEET_NAME}_${date}_${time}.xlsx`;
}

/** The workbook of the rows as XLSX bytes. */
export async function buildWorkbook(rows: ExportRow[]): Promise<Uint8Array> {
  return writeXlsx({
    name: EXPORT_SHEET_NAME,
    widths: EXPORT_COLUMNS.map(({ width }) => width),
    rows: buildSheetData(rows),
  });
}

/**
 * Asks for the target in the save dialog and writes the workbook there.
 * Answers false when the user cancelled; failures reach the caller.
 */
export async function exportInvoicesToExcel(platform: Platform, rows: ExportRow[], sourceName: string): Promise<boolean> {
  const path = await platform.saveDialog({
    defaultPath: buildExportFileName(sourceName),
    filters: [{ name: "Excel 文件", extensions: ["xlsx"] }],
  });
  if (!path) return false;
  await platform.writeFile(path, await buildWorkbook(rows));
  return true;
}

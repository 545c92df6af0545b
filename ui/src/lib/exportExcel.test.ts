import { describe, expect, it } from "vitest";
import { createFakePlatform } from "../test/fakePlatform";
import { folder, invoice, result } from "../test/fixtures";
import { readWorkbook, type ReadCell } from "../test/xlsx";
import { buildExportFileName, buildExportRows, buildWorkbook, exportInvoicesToExcel, type ExportRow } from "./exportExcel";

const num = (value: number): ReadCell => ({ type: "number", value });
const txt = (value: string): ReadCell => ({ type: "text", value });

const twoFolders = result(
  folder("一月", [
    invoice({
      file_name: "餐费.pdf",
      amount: 1234.5,
      invoice_number: "25110000000000000001",
      buyer_name: "北京星河科技有限公司",
      buyer_tax_id: "91110108MA01ABCD2X",
      category: "餐饮",
    }),
    invoice({ file_name: "扫描件.pdf", amount: null, category: null }),
  ]),
  folder("二月", [invoice({ file_name: "车费.pdf", amount: 0.1, category: "交通" })]),
);

describe("the exported sheet", () => {
  it("holds one sheet with the headers, one row per invoice in result order and the total row", async () => {
    const sheet = readWorkbook(await buildWorkbook(buildExportRows(twoFolders)));
    expect(sheet.sheetNames).toEqual(["发票明细"]);
    expect(sheet.rows).toEqual([
      ["序号", "文件名", "金额", "发票号码", "分类", "购买方名称", "购买方税号", "来源文件夹"].map(txt),
      [num(1), txt("餐费.pdf"), num(1234.5), txt("25110000000000000001"), txt("餐饮"), txt("北京星河科技有限公司"), txt("91110108MA01ABCD2X"), txt("一月")],
      [num(2), txt("扫描件.pdf"), txt(""), txt(""), txt("其他"), txt(""), txt(""), txt("一月")],
      [num(3), txt("车费.pdf"), num(0.1), txt(""), txt("交通"), txt(""), txt(""), txt("二月")],
      [txt("合计"), txt("3 项"), num(1234.6), txt(""), txt(""), txt(""), txt(""), txt("")],
    ]);
  });

  it("stores the column widths in characters, with no styles, formulas or frozen rows", async () => {
    const sheet = readWorkbook(await buildWorkbook(buildExportRows(twoFolders)));
    expect(sheet.widths).toEqual(
      [6, 30, 15, 12, 12, 25, 22, 20].map((width, i) => ({ min: i + 1, max: i + 1, width })),
    );
    expect(sheet).toMatchObject({ styled: false, formulas: false, frozen: false });
  });

  it("writes every cell of every row, an empty text where a value is missing", async () => {
    const sheet = readWorkbook(await buildWorkbook(buildExportRows(twoFolders)));
    for (const row of sheet.rows) expect(row.filter((cell) => cell.type === "missing")).toEqual([]);
    expect(sheet.rows[2][2]).toEqual(txt(""));
    expect(sheet.rows.at(-1)?.slice(3)).toEqual(Array.from({ length: 5 }, () => txt("")));
  });

  it("sums the amounts in whole cents, a missing amount counting as nothing", async () => {
    const rows: ExportRow[] = [0.1, 0.2, null, 0.3].map((amount, i) => ({
      invoice: invoice({ file_name: `${i}.pdf`, amount }),
      folderName: "f",
    }));
    const sheet = readWorkbook(await buildWorkbook(rows));
    expect(sheet.rows.at(-1)?.slice(0, 3)).toEqual([txt("合计"), txt("4 项"), num(0.6)]);
  });

  it("writes a large total as the cents it adds up to", async () => {
    // Summed as floats these give 12936434.880000006.
    const amounts = [2899804.18, 3912345.67, 1234567.89, 4889717.14];
    expect(amounts.reduce((a, b) => a + b, 0)).not.toBe(12936434.88);
    const rows: ExportRow[] = amounts.map((amount, i) => ({ invoice: invoice({ file_name: `${i}.pdf`, amount }), folderName: "f" }));
    const sheet = readWorkbook(await buildWorkbook(rows));
    expect(sheet.rows.at(-1)?.[2]).toEqual(num(12936434.88));
  });

  it("keeps red-letter (negative) amounts and sums them with the rest", async () => {
    const rows: ExportRow[] = [100.1, -0.2, 0.3].map((amount, i) => ({ invoice: invoice({ file_name: `${i}.pdf`, amount }), folderName: "f" }));
    const sheet = readWorkbook(await buildWorkbook(rows));
    expect(sheet.rows.map((row) => row[2])).toEqual([txt("金额"), num(100.1), num(-0.2), num(0.3), num(100.2)]);
  });

  it("gives back texts with control characters and the format's own escapes unchanged", async () => {
    const names = ["a\u0001b.pdf", "_x0041_.pdf", "_x0041_x0042_.pdf", "tab\tline\nend.pdf", "cr\rend.pdf", "crlf\r\nend.pdf"];
    const rows: ExportRow[] = names.map((file_name) => ({ invoice: invoice({ file_name }), folderName: "f" }));
    const sheet = readWorkbook(await buildWorkbook(rows));
    expect(sheet.rows.slice(1, -1).map((row) => row[1])).toEqual(names.map(txt));
  });

  it("keeps texts that look like numbers or markup as texts", async () => {
    const rows: ExportRow[] = [
      { invoice: invoice({ file_name: "<b>&amp;\".pdf", invoice_number: "00012345", buyer_tax_id: "1e5" }), folderName: "a&b" },
    ];
    const [, row] = readWorkbook(await buildWorkbook(rows)).rows;
    expect(row[1]).toEqual(txt("<b>&amp;\".pdf"));
    expect(row[3]).toEqual(txt("00012345"));
    expect(row[6]).toEqual(txt("1e5"));
    expect(row[7]).toEqual(txt("a&b"));
  });

  it("takes the folders' order, not any sort of the list", () => {
    const rows = buildExportRows(twoFolders);
    expect(rows.map((r) => [r.invoice.file_name, r.folderName])).toEqual([
      ["餐费.pdf", "一月"],
      ["扫描件.pdf", "一月"],
      ["车费.pdf", "二月"],
    ]);
  });
});

describe("the default file name", () => {
  const at = new Date(2025, 0, 2, 3, 4, 5);
  it.each([
    ["3 个文件", "3 个文件_发票明细_20250102_030405.xlsx"],
    ["C:发票/一月", "C_发票_一月_发票明细_20250102_030405.xlsx"],
    ['<>:"/\\|?*', "_".repeat(9) + "_发票明细_20250102_030405.xlsx"],
    ["a.b-c (1)", "a.b-c (1)_发票明细_20250102_030405.xlsx"],
  ])("from %j is %j", (source, expected) => {
    expect(buildExportFileName(source, at)).toBe(expected);
  });

  it("uses the local time with a 24-hour clock", () => {
    expect(buildExportFileName("x", new Date(2024, 11, 31, 23, 59, 58))).toBe("x_发票明细_20241231_235958.xlsx");
  });
});

describe("writing the workbook through the host", () => {
  const rows = buildExportRows(twoFolders);

  it("offers the default name with the Excel filter and writes the workbook to the chosen path", async () => {
    const fake = createFakePlatform();
    fake.platform.saveDialog.mockResolvedValue("/tmp/out.xlsx");
    await expect(exportInvoicesToExcel(fake.platform, rows, "一月")).resolves.toBe(true);
    const [options] = fake.platform.saveDialog.mock.calls[0];
    expect(options.defaultPath).toMatch(/^一月_发票明细_\d{8}_\d{6}\.xlsx$/);
    expect(options.filters).toEqual([{ name: "Excel 文件", extensions: ["xlsx"] }]);
    const [path, bytes] = fake.platform.writeFile.mock.calls[0];
    expect(path).toBe("/tmp/out.xlsx");
    expect(readWorkbook(bytes).rows).toHaveLength(5);
  });

  it("writes nothing when the dialog is cancelled", async () => {
    const fake = createFakePlatform();
    await expect(exportInvoicesToExcel(fake.platform, rows, "一月")).resolves.toBe(false);
    expect(fake.platform.writeFile).not.toHaveBeenCalled();
  });

  it("passes a failed write to the caller", async () => {
    const fake = createFakePlatform();
    fake.platform.saveDialog.mockResolvedValue("/tmp/out.xlsx");
    fake.platform.writeFile.mockRejectedValue("拒绝写入");
    await expect(exportInvoicesToExcel(fake.platform, rows, "一月")).rejects.toBe("拒绝写入");
  });
});

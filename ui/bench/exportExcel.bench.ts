// The export builds and serialises the whole workbook in the page before
// writing it; this measures that for a large record.
import { bench, describe } from "vitest";
import { buildExportRows, buildWorkbook } from "../src/lib/exportExcel";
import { folder, invoice, result } from "../src/test/fixtures";

const FOLDERS = 10;
const INVOICES = 500;

const large = result(
  ...Array.from({ length: FOLDERS }, (_, f) =>
    folder(
      `文件夹${f}`,
      Array.from({ length: INVOICES }, (_, i) =>
        invoice({
          file_name: `电子发票-${f}-${i}.pdf`,
          amount: i % 17 === 0 ? null : i * 1.25,
          invoice_number: `2511700000${String(f * INVOICES + i).padStart(10, "0")}`,
          buyer_name: "北京星河科技有限公司",
          buyer_tax_id: "91110108MA01ABCD2X",
          category: i % 5 === 0 ? null : "交通",
        }),
      ),
    ),
  ),
);

describe(`export of ${FOLDERS * INVOICES} invoices`, () => {
  bench("rows, sheet and XLSX bytes", async () => {
    await buildWorkbook(buildExportRows(large));
  });
});

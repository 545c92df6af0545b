// One stored analysis of 2,000 and of 10,000 invoices (largeRecord.mjs): the
// work of the page from a record's data to what it shows. The pure steps
// (the record's derived data, a sort, the category groups, the workbook of
// the export) and the record view drawn in jsdom (first drawing, a sort
// click, an export with the list on screen). jsdom lays nothing out, so the
// drawings measure React's work and the DOM made, not the web view's layout;
// tests/e2e/large_list.test.mjs measures the real window.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { bench, describe } from "vitest";
import { buyersForRecord, checkBuyerMismatch } from "../src/lib/buyers";
import { checkAllDuplicates } from "../src/lib/duplicates";
import { buildExportRows, buildWorkbook } from "../src/lib/exportExcel";
import { categoryGroups, invoiceRows, sortRows, sumAmounts, type SortField } from "../src/lib/invoices";
import type { HistoryRecord } from "../src/lib/types";
import { renderMainArea } from "../src/test/renderMainArea";
import { LARGE_RECORD_BUYERS, largeRecord } from "./largeRecord.mjs";

const FIELDS: SortField[] = ["file_name", "amount", "invoice_number", "category", "folder_name"];
// Each drawing is slow enough to be measured a few times, without warm-up.
const DRAWINGS = { iterations: 4, warmupIterations: 0, warmupTime: 0, time: 0 };

function drawRecordView(rec: HistoryRecord) {
  const fake = renderMainArea(rec, [], LARGE_RECORD_BUYERS);
  fake.platform.saveDialog.mockResolvedValue("/tmp/large.xlsx");
  return fake;
}

const sortButton = (label: string) => screen.getByRole("button", { name: new RegExp(`^${label}`) });

for (const count of [2000, 10000]) {
  const rec = largeRecord(count);
  const rows = invoiceRows(rec.result.folders);

  describe(`${count} invoices`, () => {
    bench("derived data of the record: rows, total, first sort, groups, duplicate and buyer checks", () => {
      const made = invoiceRows(rec.result.folders);
      sumAmounts(made);
      sortRows(made, { field: "file_name", direction: "asc" });
      categoryGroups(made);
      checkAllDuplicates([rec]);
      checkBuyerMismatch(rec.result, rec.sourceName, buyersForRecord(rec, LARGE_RECORD_BUYERS));
    });
    for (const field of FIELDS) {
      bench(`sort by ${field}`, () => {
        sortRows(rows, { field, direction: "desc" });
      });
    }
    bench("category groups", () => {
      categoryGroups(rows);
    });
    bench("export: rows, sheet and XLSX bytes", async () => {
      await buildWorkbook(buildExportRows(rec.result));
    });
    bench(
      "record view drawn",
      () => {
        drawRecordView(rec);
        cleanup();
      },
      DRAWINGS,
    );
    bench(
      "a sort click in the drawn record view",
      () => {
        act(() => fireEvent.click(sortButton("金额")));
      },
      { ...DRAWINGS, setup: () => void drawRecordView(rec), teardown: () => cleanup() },
    );
    let drawn: ReturnType<typeof drawRecordView>;
    bench(
      "an export from the drawn record view",
      async () => {
        const written = drawn.platform.writeFile.mock.calls.length;
        fireEvent.click(screen.getByRole("button", { name: "导出 Excel" }));
        await waitFor(() => {
          if (drawn.platform.writeFile.mock.calls.length === written) throw new Error("not written yet");
          screen.getByRole("button", { name: "导出 Excel" });
        }, { timeout: 60000 });
      },
      { ...DRAWINGS, setup: () => void (drawn = drawRecordView(rec)), teardown: () => cleanup() },
    );
  });
}

// One stored analysis of 2,000 and of 10,000 invoices (largeRecord.mjs): the
// work of the page from a record's data to what it shows. The pure steps
// (the record's derived data, a sort, the category groups, the workbook of
// the export) and the record view drawn in jsdom (first drawing, a sort
// click, an export with the list on screen). jsdom lays nothing out, so the
// drawings measure React's work and the DOM made, not the web view's layout;
// tests/e2e/large_list.test.mjs measures the real window.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { bench, describe } from "vitest";
import { buyersForRecord, checkBuyerMismatch } from "../src/lib/buyers";
import { DuplicateIndex } from "../src/lib/duplicates";
import { buildExportRows, buildWorkbook } from "../src/lib/exportExcel";
import { categoryGroups, invoiceRows, sortRows, sumAmounts, type SortField } from "../src/lib/invoices";
import type { HistoryRecord } from "../src/lib/types";
import { renderMainArea } from "../src/test/renderMainArea";
import { LARGE_RECORD_BUYERS, largeRecord } from "./largeRecord.mjs";

const FIELDS: SortField[] = ["file_name", "amount", "invoice_number", "category", "folder_name"];
// The list's sortable headers, the one sorted by at first (文件名) last.
const HEADERS = ["金额", "发票号码", "分类", "来源", "文件名"];
// Each drawing is slow enough to be measured a few times, without warm-up.
const DRAWINGS = { iterations: 4, warmupIterations: 0, warmupTime: 0, time: 0 };

function drawRecordView(rec: HistoryRecord) {
  const fake = renderMainArea(rec, [], LARGE_RECORD_BUYERS);
  fake.platform.saveDialog.mockResolvedValue("/tmp/large.xlsx");
  return fake;
}

// A header of the list: the view switch names its 分类 button alike.
const sortButton = (label: string) =>
  within(document.querySelector<HTMLElement>("[data-list-head]")!).getByRole("button", { name: new RegExp(`^${label}`) });

for (const count of [2000, 10000]) {
  const rec = largeRecord(count);
  const rows = invoiceRows(rec.result.folders);

  describe(`${count} invoices`, () => {
    bench("derived data of the record: rows, total, first sort, groups, duplicate and buyer checks", () => {
      const made = invoiceRows(rec.result.folders);
      sumAmounts(made);
      sortRows(made, { field: "file_name", direction: "asc" });
      categoryGroups(made);
      const duplicates = new DuplicateIndex();
      duplicates.update([rec]);
      duplicates.resultOf(rec);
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
    // A record of its own for every drawing (and the untimed call before
    // them): nothing derived from it is kept yet.
    const fresh = Array.from({ length: 2 * (DRAWINGS.iterations + 1) }, (_, i) =>
      largeRecord(count, { id: `1735689600000-draw${i}` }),
    );
    let next = 0;
    bench(
      "record view drawn",
      () => {
        drawRecordView(fresh[next++ % fresh.length]);
        cleanup();
      },
      DRAWINGS,
    );
    // Each click sorts by a column not sorted by before.
    let header = 0;
    bench(
      "a sort click in the drawn record view",
      () => {
        act(() => fireEvent.click(sortButton(HEADERS[header++ % HEADERS.length])));
      },
      { ...DRAWINGS, setup: () => void drawRecordView(fresh[next++ % fresh.length]), teardown: () => cleanup() },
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

// The page checks every record's invoice numbers against the whole history
// whenever the history changes, and a record's buyers once per record and
// buyer list; these measure that work over a history of many records.
import { bench, describe } from "vitest";
import { checkBuyerMismatch } from "../src/lib/buyers";
import { checkAllDuplicates, checkDuplicates } from "../src/lib/duplicates";
import { folder, invoice, record, result } from "../src/test/fixtures";

const RECORDS = 200;
const INVOICES = 50;

// Every tenth invoice number recurs in the next record.
const history = Array.from({ length: RECORDS }, (_, r) =>
  record(
    `r${r}`,
    result(
      folder(
        `f${r}`,
        Array.from({ length: INVOICES }, (_, i) =>
          invoice({
            file_name: `${r}-${i}.pdf`,
            invoice_number: i % 10 === 0 ? `${r % 2}-${i}` : `${r}-${i}`,
            buyer_name: i % 3 === 0 ? "北京星河科技有限公司" : "广州珠江物流有限公司",
            buyer_tax_id: "91110108MA01ABCD2X",
            category: ["餐饮", "交通", "住宿"][i % 3],
            amount: i,
          }),
        ),
      ),
    ),
  ),
);
const buyers = [{ id: "b1", name: "北京星河科技有限公司", taxId: "91110108MA01ABCD2X" }];

describe(`${RECORDS} records of ${INVOICES} invoices`, () => {
  bench("duplicate results of every record, one walk each", () => {
    for (const r of history) checkDuplicates(r.result, r.sourceName, r.id, history);
  });
  bench("duplicate results of every record, one index", () => {
    checkAllDuplicates(history);
  });
  bench("buyer results of every record", () => {
    for (const r of history) checkBuyerMismatch(r.result, r.sourceName, buyers);
  });
});

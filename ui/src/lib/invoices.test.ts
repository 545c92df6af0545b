import { describe, expect, it } from "vitest";
import { folder, invoice, result } from "../test/fixtures";
import { categoryGroups, invoiceRows, nextSort, recognitionRate, recordRows, sortRows, type SortConfig } from "./invoices";

const rows = invoiceRows([
  folder("b-folder", [
    invoice({ file_name: "c.pdf", amount: 30, invoice_number: "300", category: "交通" }),
    invoice({ file_name: "a.pdf", amount: null, invoice_number: null, category: null }),
  ]),
  folder("a-folder", [
    invoice({ file_name: "b.pdf", amount: 0, invoice_number: "100", category: "餐饮" }),
    invoice({ file_name: "d.pdf", amount: 30, invoice_number: "", category: "" }),
  ]),
]);

const names = (sorted: typeof rows) => sorted.map((r) => r.file_name);

describe("invoiceRows", () => {
  it("takes folders in order and adds each invoice's folder", () => {
    expect(names(rows)).toEqual(["c.pdf", "a.pdf", "b.pdf", "d.pdf"]);
    expect(rows[2]).toMatchObject({ folder_name: "a-folder", folder_path: "/invoices/a-folder" });
  });
});

describe("sortRows", () => {
  it.each<[SortConfig, string[]]>([
    [{ field: "file_name", direction: "asc" }, ["a.pdf", "b.pdf", "c.pdf", "d.pdf"]],
    [{ field: "file_name", direction: "desc" }, ["d.pdf", "c.pdf", "b.pdf", "a.pdf"]],
    // A missing amount counts as 0 and keeps its place among the zeros.
    [{ field: "amount", direction: "asc" }, ["a.pdf", "b.pdf", "c.pdf", "d.pdf"]],
    [{ field: "amount", direction: "desc" }, ["c.pdf", "d.pdf", "a.pdf", "b.pdf"]],
    // "-" stands for a missing number and sorts among the numbers as text.
    [{ field: "invoice_number", direction: "asc" }, ["a.pdf", "d.pdf", "b.pdf", "c.pdf"]],
    [{ field: "folder_name", direction: "asc" }, ["b.pdf", "d.pdf", "c.pdf", "a.pdf"]],
  ])("%j", (sort, expected) => {
    expect(names(sortRows(rows, sort))).toEqual(expected);
  });

  it("sorts categories in Chinese order with 其他 for a missing one", () => {
    const sorted = sortRows(rows, { field: "category", direction: "asc" });
    expect(sorted.map((r) => r.category || "其他")).toEqual(["餐饮", "交通", "其他", "其他"]);
    expect(names(sorted).slice(2)).toEqual(["a.pdf", "d.pdf"]);
  });

  it("leaves the input order alone", () => {
    sortRows(rows, { field: "file_name", direction: "asc" });
    expect(names(rows)).toEqual(["c.pdf", "a.pdf", "b.pdf", "d.pdf"]);
  });
});

describe("nextSort", () => {
  it("flips the current field and starts another one ascending", () => {
    const byAmount = nextSort({ field: "file_name", direction: "asc" }, "amount");
    expect(byAmount).toEqual({ field: "amount", direction: "asc" });
    const flipped = nextSort(byAmount, "amount");
    expect(flipped).toEqual({ field: "amount", direction: "desc" });
    expect(nextSort(flipped, "file_name")).toEqual({ field: "file_name", direction: "asc" });
  });
});

describe("recognitionRate", () => {
  const rate = (success: number, files: number) =>
    recognitionRate({ ...result(), total_success: success, total_files: files });
  it.each([
    [2, 3, 67],
    [1, 8, 13],
    [1, 3, 33],
    [3, 3, 100],
    [0, 0, 0],
  ])("%i of %i is %i %%", (success, files, expected) => {
    expect(rate(success, files)).toBe(expected);
  });
});

describe("categoryGroups", () => {
  it("groups by category with 其他 for a missing one, largest total first", () => {
    const groups = categoryGroups(rows);
    expect(groups.map((g) => [g.category, g.count, g.total])).toEqual([
      ["交通", 1, 30],
      ["其他", 2, 30],
      ["餐饮", 1, 0],
    ]);
    expect(names(groups[1].invoices)).toEqual(["a.pdf", "d.pdf"]);
  });
});

describe("recordRows", () => {
  const folders = [folder("一月", [invoice({ file_name: "b.pdf", amount: 0.1 }), invoice({ file_name: "a.pdf", amount: 0.2, category: "交通" })])];

  it("makes a record's rows, total, sorts and groups once, and keeps them with the record", () => {
    const shown = recordRows(folders);
    expect(recordRows(folders)).toBe(shown);
    expect(shown.total).toBe(0.3);
    const byName = shown.sorted({ field: "file_name", direction: "asc" });
    expect(names(byName)).toEqual(["a.pdf", "b.pdf"]);
    expect(shown.sorted({ field: "file_name", direction: "asc" })).toBe(byName);
    expect(shown.groups()).toBe(shown.groups());
    expect(shown.groups().map((g) => g.category)).toEqual(["交通", "餐饮"]);
  });
});

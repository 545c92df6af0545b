// The XLSX writer's cell references: column letters past Z as a spreadsheet program reads them.
import { describe, expect, it } from "vitest";
import { columnName } from "./xlsx";

describe("column names", () => {
  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "AA"],
    [51, "AZ"],
    [52, "BA"],
    [701, "ZZ"],
    [702, "AAA"],
    [16383, "XFD"],
  ])("of column index %i is %s", (index, name) => {
    expect(columnName(index)).toBe(name);
  });
});

import { describe, expect, it } from "vitest";
import { folder, invoice, record, result } from "../test/fixtures";
import { checkAllDuplicates, checkDuplicates } from "./duplicates";

const numbered = (file_name: string, invoice_number: string | null) => invoice({ file_name, invoice_number });

describe("checkDuplicates", () => {
  it.each([
    {
      what: "two invoices of the result with one number",
      current: [numbered("a.pdf", "111"), numbered("b.pdf", "111")],
      others: [] as string[][],
      counts: [2, 0],
    },
    {
      what: "one invoice matching one of another record",
      current: [numbered("a.pdf", "111")],
      others: [["111"]],
      counts: [1, 1],
    },
    {
      what: "a number found only in two other records",
      current: [numbered("a.pdf", "222")],
      others: [["111"], ["111"]],
      counts: [0, 0],
    },
    {
      what: "two of the result and one elsewhere",
      current: [numbered("a.pdf", "111"), numbered("b.pdf", "111")],
      others: [["111"]],
      counts: [2, 2],
    },
    {
      what: "invoices without a number",
      current: [numbered("a.pdf", null), numbered("b.pdf", "")],
      others: [[""]],
      counts: [0, 0],
    },
    {
      what: "numbers that differ only in case or spaces",
      current: [numbered("a.pdf", "AB12")],
      others: [["ab12", " AB12"]],
      counts: [0, 0],
    },
  ])("counts $what", ({ current, others, counts }) => {
    const history = others.map((numbers, i) =>
      record(`r${i}`, result(folder("old", numbers.map((n, j) => numbered(`old${j}.pdf`, n))))),
    );
    const answer = checkDuplicates(result(folder("new", current)), "new", undefined, history);
    expect([answer.currentDuplicateCount, answer.historyDuplicateCount]).toEqual(counts);
  });

  it("lists groups in first-seen order with every file and where it came from", () => {
    const older = record("r1", result(folder("x", [numbered("old.pdf", "222"), numbered("other.pdf", "111")])), {
      sourceName: "去年",
    });
    const answer = checkDuplicates(
      result(folder("y", [numbered("a.pdf", "111"), numbered("b.pdf", "222")])),
      "今年",
      undefined,
      [older],
    );
    expect(answer.groups).toEqual([
      {
        invoiceId: "111",
        files: [
          { filePath: "/invoices/a.pdf", fileName: "a.pdf", recordId: undefined, sourceName: "今年" },
          { filePath: "/invoices/other.pdf", fileName: "other.pdf", recordId: "r1", sourceName: "去年" },
        ],
      },
      {
        invoiceId: "222",
        files: [
          { filePath: "/invoices/b.pdf", fileName: "b.pdf", recordId: undefined, sourceName: "今年" },
          { filePath: "/invoices/old.pdf", fileName: "old.pdf", recordId: "r1", sourceName: "去年" },
        ],
      },
    ]);
  });

  it("checks a stored record against the others, never against itself", () => {
    const analysis = result(folder("f", [numbered("a.pdf", "111")]));
    const first = record("r1", analysis);
    const second = record("r2", analysis);
    expect(checkDuplicates(analysis, "r1", "r1", [first]).groups).toEqual([]);
    const both = checkDuplicates(analysis, "r2", "r2", [second, first]);
    expect([both.currentDuplicateCount, both.historyDuplicateCount]).toEqual([1, 1]);
  });

  it("counts every numbered invoice when the same folder is analysed twice", () => {
    const analysis = result(folder("f", [numbered("a.pdf", "1"), numbered("b.pdf", "2"), numbered("c.pdf", null)]));
    const answer = checkDuplicates(analysis, "f", undefined, [record("r1", analysis)]);
    expect(answer.historyDuplicateCount).toBe(2);
  });
});

describe("checkAllDuplicates", () => {
  it("gives every record the same result as checking it alone", () => {
    const numbers = [["1", "2", "2"], ["2", "3"], [], ["3", "4", "1", ""], ["5", "5"], [null, "4"]];
    const history = numbers.map((list, r) =>
      record(`r${r}`, result(folder(`f${r}`, list.map((n, i) => numbered(`${r}-${i}.pdf`, n)))), { sourceName: `s${r}` }),
    );
    // The same record twice under one id is not possible; two records with equal content are.
    history.push(record("copy", history[0].result));
    const all = checkAllDuplicates(history);
    expect([...all.keys()]).toEqual(history.map((r) => r.id));
    for (const r of history) {
      expect(all.get(r.id)).toEqual(checkDuplicates(r.result, r.sourceName, r.id, history));
    }
  });
});

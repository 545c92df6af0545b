import { describe, expect, it } from "vitest";
import { folder, invoice, record, result } from "../test/fixtures";
import { checkDuplicates, DuplicateIndex } from "./duplicates";
import type { HistoryRecord } from "./types";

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

describe("DuplicateIndex", () => {
  // Records by their invoice numbers (null: an invoice without one).
  const made = (id: string, numbers: Array<string | null>) =>
    record(id, result(folder(`f-${id}`, numbers.map((n, i) => numbered(`${id}-${i}.pdf`, n)))), { sourceName: `s-${id}` });
  const a = made("a", ["1", "2", "2"]);
  const b = made("b", ["2", "3"]);
  const c = made("c", ["3", "4", "1", ""]);
  const d = made("d", ["5", "5"]);
  const e = made("e", [null, "4", "6"]);
  // Another analysis of the same folder as a: every number again.
  const again = record("again", a.result, { sourceName: "s-again" });
  const remarked = { ...b, remark: "报销" };

  // Each step is the history after a change, newest first.
  it.each([
    { what: "records added one by one", steps: [[a], [b, a], [c, b, a], [d, c, b, a], [e, d, c, b, a]] },
    { what: "the same folder analysed again, then the first analysis deleted", steps: [[a], [again, a], [again]] },
    { what: "records deleted one at a time and many at once", steps: [[e, d, c, b, a], [e, d, b, a], [e, a], [e]] },
    { what: "everything deleted, then records added again", steps: [[c, b], [], [b], [a, b]] },
    { what: "a remark changed, which keeps the numbers", steps: [[c, b, a], [c, remarked, a]] },
    { what: "a record stored again under its id with other numbers", steps: [[c, b], [c, { ...b, result: d.result }]] },
  ])("after $what, answers what a check of each record against the history answers", ({ steps }) => {
    const index = new DuplicateIndex();
    for (const history of steps) {
      index.update(history);
      const counts = index.currentCounts();
      expect([...counts.keys()].sort()).toEqual(history.map((r) => r.id).sort());
      for (const r of history) {
        const alone = checkDuplicates(r.result, r.sourceName, r.id, history);
        expect(counts.get(r.id), `${r.id} in [${history.map((h) => h.id)}]`).toBe(alone.currentDuplicateCount);
        expect(index.resultOf(r)).toEqual(alone);
      }
    }
  });

  it("flags a number while another record holds it, and no longer once that record is deleted", () => {
    const x = made("x", ["7", "8"]);
    const y = made("y", ["7"]);
    const index = new DuplicateIndex();
    const countOfX = (history: HistoryRecord[]) => {
      index.update(history);
      return index.currentCounts().get("x");
    };
    expect(countOfX([x])).toBe(0);
    expect(countOfX([y, x])).toBe(1);
    expect(index.resultOf(x).groups).toEqual([
      {
        invoiceId: "7",
        files: [
          { filePath: "/invoices/x-0.pdf", fileName: "x-0.pdf", recordId: "x", sourceName: "s-x" },
          { filePath: "/invoices/y-0.pdf", fileName: "y-0.pdf", recordId: "y", sourceName: "s-y" },
        ],
      },
    ]);
    expect(countOfX([x])).toBe(0);
    expect(index.resultOf(x).groups).toEqual([]);
  });
});

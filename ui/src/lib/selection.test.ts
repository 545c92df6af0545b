import { describe, expect, it } from "vitest";
import { record, result } from "../test/fixtures";
import { resolveSelection } from "./selection";

const history = [record("new", result()), record("old", result())];

describe("resolveSelection", () => {
  it.each([
    ["nothing selected: the newest", history, null, "new"],
    ["a record that exists stays selected", history, "old", "old"],
    ["a deleted record: the newest remaining", history, "gone", "new"],
    ["an empty history: none", [], "old", null],
    ["an empty history and no selection: none", [], null, null],
  ])("%s", (_what, records, selected, expected) => {
    expect(resolveSelection(records, selected)).toBe(expected);
  });
});

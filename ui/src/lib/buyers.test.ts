import { describe, expect, it } from "vitest";
import { folder, invoice, record, result } from "../test/fixtures";
import { buyersForRecord, checkBuyerMismatch, isBuyerMatch, isValidTaxId, normaliseTaxId, recordBuyerCheck } from "./buyers";
import type { Buyer } from "./types";

const acme: Buyer = { id: "b1", name: "北京星河科技有限公司", taxId: "91110108MA01ABCD2X" };
const river: Buyer = { id: "b2", name: "上海长江贸易有限公司", taxId: "91310000123456789A" };

describe("isBuyerMatch", () => {
  it.each([
    ["the same name and tax id", "北京星河科技有限公司", "91110108MA01ABCD2X", true],
    ["a shorter invoice name and a lower-case tax id", "北京星河科技", "91110108ma01abcd2x", true],
    ["a longer invoice name", "北京星河科技有限公司第一分公司", "91110108MA01ABCD2X", true],
    ["spaces inside the invoice name", "北京星河 科技\u3000有限公司", "91110108MA01ABCD2X", true],
    ["a match with the second buyer", "上海长江贸易有限公司", "91310000123456789A", true],
    ["the same name with another tax id", "北京星河科技有限公司", "91310000123456789A", false],
    ["the tax id with another name", "广州珠江物流有限公司", "91110108MA01ABCD2X", false],
    ["name of one buyer and tax id of the other", "北京星河科技有限公司", "91310000123456789A", false],
    ["a name without a tax id", "北京星河科技有限公司", null, false],
    ["a tax id without a name", null, "91110108MA01ABCD2X", false],
    ["neither", null, null, false],
    ["two empty texts", "", "", false],
  ])("%s", (_what, name, taxId, expected) => {
    expect(isBuyerMatch(name, taxId, [acme, river])).toBe(expected);
  });

  it("matches anything when no buyer is configured", () => {
    expect(isBuyerMatch(null, null, [])).toBe(true);
  });
});

const analysis = result(
  folder("一月", [
    invoice({ file_name: "ok.pdf", buyer_name: "北京星河科技有限公司", buyer_tax_id: "91110108MA01ABCD2X" }),
    invoice({ file_name: "other.pdf", buyer_name: "广州珠江物流有限公司", buyer_tax_id: "91440101MA5ABCDE1F" }),
    invoice({ file_name: "unread.pdf", buyer_name: null, buyer_tax_id: null }),
    invoice({ file_name: "half.pdf", buyer_name: "北京星河科技有限公司", buyer_tax_id: "" }),
  ]),
);

describe("checkBuyerMismatch", () => {
  it("lists each invoice whose buyer fits no buyer and skips invoices without any buyer", () => {
    const answer = checkBuyerMismatch(analysis, "一月", [acme]);
    expect(answer.count).toBe(2);
    expect(answer.mismatches).toEqual([
      {
        filePath: "/invoices/other.pdf",
        fileName: "other.pdf",
        invoiceBuyerName: "广州珠江物流有限公司",
        invoiceBuyerTaxId: "91440101MA5ABCDE1F",
        sourceName: "一月",
      },
      {
        filePath: "/invoices/half.pdf",
        fileName: "half.pdf",
        invoiceBuyerName: "北京星河科技有限公司",
        invoiceBuyerTaxId: "",
        sourceName: "一月",
      },
    ]);
  });

  it("answers the empty result without buyers", () => {
    expect(checkBuyerMismatch(analysis, "一月", [])).toEqual({ mismatches: [], count: 0 });
  });
});

describe("recordBuyerCheck", () => {
  it("checks a record once per list of buyers, and again against a changed list or chosen buyers", () => {
    const rec = record("r", analysis, { sourceName: "一月" });
    const one = [acme];
    const first = recordBuyerCheck(rec, one);
    expect(first).toEqual(checkBuyerMismatch(analysis, "一月", [acme]));
    // A remark changes the record, not its check.
    expect(recordBuyerCheck({ ...rec, remark: "差旅" }, one)).toBe(first);
    const both = [acme, river];
    expect(recordBuyerCheck(rec, both)).toEqual(checkBuyerMismatch(analysis, "一月", both));
    expect(recordBuyerCheck({ ...rec, selectedBuyerIds: ["b2"] }, both)).toEqual(checkBuyerMismatch(analysis, "一月", [river]));
    expect(recordBuyerCheck({ ...rec, selectedBuyerIds: ["gone"] }, both)).toBeNull();
  });
});

describe("buyersForRecord", () => {
  const configured = [acme, river];
  it.each([
    ["no chosen ids: every configured buyer", undefined, [acme, river]],
    ["an empty list: every configured buyer", [], [acme, river]],
    ["chosen ids in the buyer list's order", ["b2", "b1"], [acme, river]],
    ["one chosen id", ["b2"], [river]],
    ["ids of deleted buyers drop out", ["gone", "b1"], [acme]],
    ["only deleted buyers: none", ["gone"], []],
  ])("%s", (_what, selectedBuyerIds, expected) => {
    expect(buyersForRecord(record("r", result(), { selectedBuyerIds }), configured)).toEqual(expected);
  });
});

describe("tax ids", () => {
  it.each([
    ["91110108MA01ABC", true],
    ["91110108MA01ABCD2X12", true],
    ["91110108ma01abcd2x", true],
    ["  91110108MA01ABCD2X  ", true],
    ["91110108MA01AB", false],
    ["91110108MA01ABCD2X123", false],
    ["91110108-MA01ABCD2X", false],
    ["", false],
  ])("%j valid: %s", (taxId, valid) => {
    expect(isValidTaxId(taxId)).toBe(valid);
  });

  it("are stored trimmed and upper-cased", () => {
    expect(normaliseTaxId(" 91110108ma01abcd2x ")).toBe("91110108MA01ABCD2X");
  });
});

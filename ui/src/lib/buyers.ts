import type { AnalysisResult, Buyer, BuyerMismatchResult, HistoryRecord, InvoiceResult } from "./types";

const stripSpaces = (text: string) => text.replace(/[\s\u0085]/gu, "");

export const normaliseBuyerName = (name: string) => name.trim();
export const normaliseTaxId = (taxId: string) => taxId.trim().toUpperCase();
export const isValidTaxId = (taxId: string) => /^[A-Z0-9]{15,20}$/.test(normaliseTaxId(taxId));

/** Whether an invoice's buyer is one of `buyers`: name (contained either way) and tax id both fit. */
export function isBuyerMatch(name: string | null | undefined, taxId: string | null | undefined, buyers: Buyer[]): boolean {
  if (buyers.length === 0) return true;
  // Both parts must fit, so an invoice missing either never matches.
  if (!name || !taxId) return false;
  const invoiceName = stripSpaces(name);
  const invoiceTaxId = taxId.toUpperCase();
  return buyers.some((buyer) => {
    const buyerName = stripSpaces(buyer.name);
    const nameFits = invoiceName.includes(buyerName) || buyerName.includes(invoiceName);
    return nameFits && buyer.taxId.toUpperCase() === invoiceTaxId;
  });
}

/**
 * An invoice whose buyer name and tax id were both left empty by the engine:
 * the buyer check skips it, so it is neither a match nor a mismatch.
 */
export const buyerUnread = (invoice: InvoiceResult) => !invoice.buyer_name && !invoice.buyer_tax_id;

export function checkBuyerMismatch(result: AnalysisResult, sourceName: string, buyers: Buyer[]): BuyerMismatchResult {
  if (buyers.length === 0) return { mismatches: [], count: 0 };
  const mismatches = result.folders.flatMap((folder) =>
    folder.invoices
      .filter((invoice) => !buyerUnread(invoice) && !isBuyerMatch(invoice.buyer_name, invoice.buyer_tax_id, buyers))
      .map((invoice) => ({
        filePath: invoice.file_path,
        fileName: invoice.file_name,
        invoiceBuyerName: invoice.buyer_name,
        invoiceBuyerTaxId: invoice.buyer_tax_id,
        sourceName,
      })),
  );
  return { mismatches, count: mismatches.length };
}

/** The buyers a record is checked against: its chosen ones, or every configured buyer. */
export function buyersForRecord(record: HistoryRecord, buyers: Buyer[]): Buyer[] {
  const chosen = record.selectedBuyerIds;
  if (!chosen || chosen.length === 0) return buyers;
  return buyers.filter((buyer) => chosen.includes(buyer.id));
}

interface KeptCheck {
  buyers: Buyer[];
  chosen: string | undefined;
  sourceName: string;
  answer: BuyerMismatchResult | null;
}

const keptChecks = new WeakMap<AnalysisResult, KeptCheck>();

/**
 * The buyer check of a record against the buyers configured now (`buyers`),
 * or null when it is checked against none (buyersForRecord). Made once per
 * record and list of buyers and kept with the record's result: a change of
 * the history elsewhere (a record added or deleted, a remark) checks no
 * other record again.
 */
export function recordBuyerCheck(record: HistoryRecord, buyers: Buyer[]): BuyerMismatchResult | null {
  const chosen = record.selectedBuyerIds?.join("\n");
  const kept = keptChecks.get(record.result);
  if (kept && kept.buyers === buyers && kept.chosen === chosen && kept.sourceName === record.sourceName) return kept.answer;
  const against = buyersForRecord(record, buyers);
  const answer = against.length > 0 ? checkBuyerMismatch(record.result, record.sourceName, against) : null;
  keptChecks.set(record.result, { buyers, chosen, sourceName: record.sourceName, answer });
  return answer;
}

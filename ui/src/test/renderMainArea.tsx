import { render } from "@testing-library/react";
import { Toaster } from "react-hot-toast";
import { MainArea } from "../components/MainArea";
import { checkBuyerMismatch } from "../lib/buyers";
import { checkDuplicates } from "../lib/duplicates";
import type { Buyer, HistoryRecord } from "../lib/types";
import { createFakePlatform } from "./fakePlatform";
import { PageProviders } from "./pageProviders";

// Shows one record in the main area as the page would (inside the main
// element that scrolls it), with its duplicate check against `others` and
// its buyer check against `buyers`.
export function renderMainArea(rec: HistoryRecord, others: HistoryRecord[] = [], buyers: Buyer[] = []) {
  return renderMainAreaIn(document.body.appendChild(document.createElement("main")), rec, others, buyers);
}

/** The same inside `container`, a main element standing for the page's scrolling main area. */
export function renderMainAreaIn(container: HTMLElement, rec: HistoryRecord, others: HistoryRecord[] = [], buyers: Buyer[] = []) {
  const fake = createFakePlatform();
  render(
    <PageProviders fake={fake}>
      <Toaster />
      <MainArea
        selectedRecord={rec}
        duplicateResult={checkDuplicates(rec.result, rec.sourceName, rec.id, [rec, ...others])}
        buyerMismatchResult={buyers.length ? checkBuyerMismatch(rec.result, rec.sourceName, buyers) : null}
        selectedRecordBuyers={buyers}
        loading={false}
        progress={null}
        isProcessing={false}
        onSelectFolder={() => {}}
        onSelectFiles={() => {}}
        isDragging={false}
      />
    </PageProviders>,
    { container },
  );
  return fake;
}

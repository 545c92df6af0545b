// The page checks every record's invoice numbers against the whole history
// and every record's buyers; these measure that work over a long history:
// 1,000 analyses of 50 invoices, once with every number in every record (one
// folder analysed again and again), once with numbers of their own.
import { bench, describe } from "vitest";
import { recordBuyerCheck } from "../src/lib/buyers";
import { DuplicateIndex } from "../src/lib/duplicates";
import { LARGE_RECORD_BUYERS, longHistory } from "./largeRecord.mjs";

const RECORDS = 1000;
const INVOICES = 50;
// Each measure is long enough to be taken a few times, without warm-up.
const FEW = { iterations: 5, warmupIterations: 0, warmupTime: 0, time: 0 };

for (const sameNumbers of [true, false]) {
  const history = longHistory(RECORDS, INVOICES, { sameNumbers });
  const older = history.slice(1);
  const halfDeleted = history.filter((_, i) => i % 2 === 0);
  const indexOf = (records: typeof history) => {
    const index = new DuplicateIndex();
    index.update(records);
    return index;
  };

  describe(`${RECORDS} records of ${INVOICES} invoices, ${sameNumbers ? "the same numbers in each" : "numbers of their own"}`, () => {
    bench("duplicate index of the whole history (start)", () => void indexOf(history), FEW);
    // Each of these changes the history twice, so that every run has work to do.
    const kept = indexOf(history);
    bench("a record deleted, then added again", () => {
      kept.update(older);
      kept.update(history);
    }, FEW);
    bench("half of the records deleted at once, then added again", () => {
      kept.update(halfDeleted);
      kept.update(history);
    }, FEW);
    const built = indexOf(history);
    bench("duplicate result of the record shown", () => void built.resultOf(history[RECORDS / 2]), FEW);
    bench("duplicate counts handed to the history list", () => void built.currentCounts(), FEW);
    // The page checks only the records it shows: this is what checking them all would take.
    bench("buyer results of every record", () => {
      // A list of its own each time: the checks are kept per list of buyers.
      const buyers = [...LARGE_RECORD_BUYERS];
      for (const record of history) recordBuyerCheck(record, buyers);
    }, FEW);
  });
}

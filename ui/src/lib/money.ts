// Money totals are summed in whole cents, so that a total never carries the
// binary fractions of its parts (0.1 + 0.2 is 0.3, not 0.30000000000000004).

/** An amount in whole cents, halves rounded away from zero. */
export const toCents = (amount: number) => Math.sign(amount) * Math.round(Math.abs(amount) * 100);

/** The sum of the amounts in whole cents, given back in yuan; a missing amount counts as 0. */
export function sumMoney(amounts: Iterable<number | null | undefined>): number {
  let cents = 0;
  for (const amount of amounts) cents += toCents(amount ?? 0);
  return cents / 100 + 0;
}

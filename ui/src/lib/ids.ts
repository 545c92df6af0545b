/** A record or buyer id: creation milliseconds, "-", up to nine base-36 characters. */
export function makeId(now: number = Date.now(), random: number = Math.random()): string {
  return `${now}-${random.toString(36).substring(2, 11)}`;
}

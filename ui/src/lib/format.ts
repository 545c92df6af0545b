const money = new Intl.NumberFormat("zh-CN", { style: "currency", currency: "CNY" });

/** An amount as the page shows it: ¥1,234.50, halves rounded away from zero. */
export function formatMoney(value: number): string {
  // A value that rounds to zero is shown without a sign ("-¥0.00" is no amount).
  return money.format(Math.abs(value) < 0.005 ? 0 : value);
}

const two = (n: number) => String(n).padStart(2, "0");

/** A record time in local time: 2025/01/02 03:04 (24-hour clock). */
export function formatDateTime(timestamp: number): string {
  const d = new Date(timestamp);
  return `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// A stored analysis as large as a company's year of invoices, and a long
// history of smaller ones, made the same way every time: for the page's
// benchmarks and for the real-window measures (tests/e2e, bench/), which
// seed them into the page's store.
// Twelve month folders; file names, invoice numbers, categories and buyers
// as real folders hold them; about 1 in 100 numbers occurs twice, 1 in 30
// invoices has no amount and 1 in 40 no buyer read, and one buyer of four
// is not among the configured ones.

const CATEGORIES = [
  "餐饮服务", "交通运输服务", "住宿服务", "信息技术服务", "办公用品", "鉴证咨询服务",
  "物流辅助服务", "电信服务", "印刷品", "会议服务", "通行费", "信息技术服务-软件开发与运维",
];

export const LARGE_RECORD_BUYERS = [
  { id: "1735689600000-buyer1", name: "北京星河科技有限公司", taxId: "91110108MA01ABCD2X" },
  { id: "1735689600000-buyer2", name: "武汉市鹭川物流有限公司", taxId: "914201000344663793" },
];

const INVOICE_BUYERS = [
  ...LARGE_RECORD_BUYERS.map(({ name, taxId }) => ({ name, taxId })),
  { name: "北京星河科技有限公司（上海分公司）", taxId: "91110108MA01ABCD2X" },
  { name: "广州珠江贸易有限公司", taxId: "91440101MA5ABCDE1F" },
];

// A fixed sequence of pseudo-random numbers in [0, 1).
function sequence(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const pad = (value, width) => String(value).padStart(width, "0");

/**
 * A history record of `count` invoices under /home/财务/发票/2025, their
 * invoice numbers counted from `firstNumber`.
 */
export function largeRecord(count, { id = `1735689600000-large${count}`, timestamp = 1735689600000, firstNumber = 0 } = {}) {
  const random = sequence(count);
  const root = "/home/财务/发票/2025";
  const months = Array.from({ length: 12 }, (_, m) => `${m + 1}月`);
  const perMonth = months.map(() => []);
  for (let i = 0; i < count; i++) {
    const month = Math.floor((i * months.length) / count);
    const repeated = i > 0 && random() < 0.01;
    const serial = firstNumber + (repeated ? Math.floor(random() * i) : i);
    const number = `2511200000${pad(serial, 10)}`;
    const buyer = INVOICE_BUYERS[Math.floor(random() * INVOICE_BUYERS.length)];
    const unread = random() < 0.025;
    const amount = random() < 1 / 30 ? null : Math.round(random() * 500000) / 100;
    const fileName = `dzfp_${number}_${buyer.name.slice(0, 6)}_2025${pad(month + 1, 2)}${pad((i % 28) + 1, 2)}.pdf`;
    perMonth[month].push({
      file_path: `${root}/${months[month]}/${fileName}`,
      file_name: fileName,
      amount,
      match_type: amount === null ? null : "价税合计",
      error: amount === null ? "未能识别金额" : null,
      needs_review: amount === null,
      invoice_number: number,
      buyer_name: unread ? null : buyer.name,
      buyer_tax_id: unread ? null : buyer.taxId,
      category: random() < 0.02 ? null : CATEGORIES[Math.floor(random() * CATEGORIES.length)],
    });
  }
  const folders = months.map((name, m) => {
    const invoices = perMonth[m];
    const success = invoices.filter((invoice) => invoice.amount !== null);
    return {
      folder_path: `${root}/${name}`,
      folder_name: name,
      total_amount: success.reduce((sum, invoice) => sum + invoice.amount, 0),
      file_count: invoices.length,
      success_count: success.length,
      failed_count: invoices.length - success.length,
      invoices,
    };
  });
  const sum = (key) => folders.reduce((total, folder) => total + folder[key], 0);
  return {
    id,
    timestamp,
    sourceType: "folder",
    sourcePath: root,
    sourceName: "2025",
    result: {
      root_path: root,
      folders,
      grand_total: sum("total_amount"),
      total_files: sum("file_count"),
      total_success: sum("success_count"),
      total_failed: sum("failed_count"),
      skipped_files: [],
      total_skipped: 0,
    },
  };
}

/**
 * A history of `records` analyses of `invoices` invoices each, newest
 * first. With `sameNumbers` every analysis holds the same invoice numbers,
 * as when one folder is analysed again and again, so that every invoice is
 * a duplicate of one in each other record; otherwise each analysis has
 * numbers of its own.
 */
export function longHistory(records, invoices, { sameNumbers = false } = {}) {
  return Array.from({ length: records }, (_, k) => {
    const age = records - 1 - k;
    const timestamp = 1735689600000 + age * 3600000;
    return largeRecord(invoices, { id: `${timestamp}-history${age}`, timestamp, firstNumber: sameNumbers ? 0 : age * invoices });
  });
}

// Measures the page with a long history in the real window: how long after
// the page's start the history and the newest record are shown, how long a
// click on another record takes to be drawn, and how long deleting half of
// the records at once holds the page. Two histories of the same size: one
// folder analysed again and again (every invoice number recurs in every
// record), and analyses of numbers of their own.
//
//   cmake --build build --target long_history_bench
//   (or TALLYVANE_BIN=build/bin/tallyvane tests/e2e/run_in_xvfb.sh node bench/long_history.mjs
//    [--records 1000] [--invoices 50] [--starts 3])
//
// The figures go to standard output and to long-history.json in the e2e
// output folder (TALLYVANE_E2E_OUT).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { ensureOutput, launch, scratchDir } from '../tests/e2e/harness.mjs';
import { storedData, storeValue } from '../tests/e2e/page.mjs';
import { LARGE_RECORD_BUYERS, longHistory } from '../ui/bench/largeRecord.mjs';

const { values: options } = parseArgs({
  options: {
    records: { type: 'string', default: '1000' },
    invoices: { type: 'string', default: '50' },
    starts: { type: 'string', default: '3' },
  },
});
const RECORDS = Number(options.records);
const INVOICES = Number(options.invoices);
const STARTS = Number(options.starts);
const SWITCHES = 10;
const SEED_BATCH = 50;
const READY_MS = 120000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (value) => Math.round(value);

// Stores the history as the page does, oldest first so that the newest
// ends first, a batch of records per call to the page.
async function seed(home, history) {
  const { driver, stop } = await launch({ dataHome: home });
  try {
    await waitUntil(driver, () => document.querySelector('[aria-label="菜单"]') !== null);
    await storeValue(driver, 'tallyvane-onboarding', { version: 1, hasSeenWelcome: true });
    await storeValue(driver, 'tallyvane-buyer-settings', { version: 1, buyers: LARGE_RECORD_BUYERS });
    const oldestFirst = [...history].reverse();
    for (let start = 0; start < oldestFirst.length; start += SEED_BATCH) {
      const rows = oldestFirst.slice(start, start + SEED_BATCH).map((record) => ({ id: record.id, record: JSON.stringify(record) }));
      const failed = await driver.executeAsyncScript(
        `const [rows, done] = arguments;
         const host = window.__TALLYVANE_HOST__;
         Promise.all(rows.map((row) => host.invoke('add_history_record', row))).then(() => done(null), (error) => done(String(error)));`,
        rows,
      );
      if (failed) throw new Error(`add_history_record: ${failed}`);
    }
  } finally {
    await stop();
  }
}

// Runs `predicate` in the page until it holds; answers performance.now()
// of the page at that moment. WebDriver runs a script only between the
// page's own tasks, so the answer comes once the page is free again.
async function waitUntil(driver, predicate) {
  const started = Date.now();
  for (;;) {
    const at = await driver.executeScript(`return (${predicate})() ? performance.now() : null`);
    if (at !== null) return at;
    if (Date.now() - started > READY_MS) throw new Error(`never held: ${predicate}`);
    await driver.sleep(20);
  }
}

const historyShown = () =>
  document.querySelector('[data-testid="history-item"][aria-pressed="true"]') !== null && document.querySelector('main h2') !== null;

// The store's load as the page gets it at start (the program's read and
// the text over the app scheme), then the parse of every record; the page
// itself parses each record while the next ones arrive.
const loadRoundTrip = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const start = performance.now();
    fetch('app://localhost/__host/load_page_store', { cache: 'no-store' }).then((response) => response.text()).then((text) => {
      const answered = performance.now();
      const lines = text.split('\\n');
      for (let i = 2; i < lines.length; i += 2) JSON.parse(lines[i]);
      done({ answerMs: answered - start, recordsParsedMs: performance.now() - answered });
    });`);

// Clicks the history item at `position` among those in the page and
// answers the milliseconds until the frame after the page's answer, with
// whether the item is then the selected one.
const timedSelect = (driver, position) =>
  driver.executeAsyncScript(
    `const [position, done] = arguments;
     const item = document.querySelectorAll('[data-testid="history-item"]')[position];
     const start = performance.now();
     item.click();
     requestAnimationFrame(() => setTimeout(() => done({ ms: performance.now() - start, selected: item.getAttribute('aria-pressed') === 'true' })));`,
    position,
  );

// Ticks `count` records in batch-delete mode, scrolling the list as a user
// would; answers how many are ticked.
const tick = (driver, count) =>
  driver.executeAsyncScript(
    `const [count, done] = arguments;
     const ticked = () => document.querySelectorAll('[data-testid="history-item"][aria-pressed="true"]').length;
     let total = 0;
     const list = document.querySelector('[data-history-list]');
     list.scrollTop = 0;
     const step = () => {
       for (const item of document.querySelectorAll('[data-testid="history-item"][aria-pressed="false"]')) {
         if (total === count) break;
         item.click();
         total += 1;
       }
       if (total === count || list.scrollTop + list.clientHeight >= list.scrollHeight) return done(total);
       list.scrollTop += list.clientHeight;
       requestAnimationFrame(() => setTimeout(step));
     };
     step();`,
    count,
  );

// Clicks 删除(n), which the dialogs answer with yes, and answers the
// milliseconds until the frame after the list shows `remaining` records.
const timedDelete = (driver, remaining) =>
  driver.executeAsyncScript(
    `const [remaining, done] = arguments;
     const button = [...document.querySelectorAll('aside button')].find((b) => b.textContent.startsWith('删除('));
     const text = '共 ' + remaining + ' 条记录';
     const start = performance.now();
     const observer = new MutationObserver(() => {
       if (!document.querySelector('aside').innerText.includes(text)) return;
       observer.disconnect();
       requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));
     });
     observer.observe(document.body, { childList: true, subtree: true, characterData: true });
     button.click();`,
    remaining,
  );

async function clickText(driver, text) {
  await driver.executeScript(
    `[...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === arguments[0]).click()`,
    text,
  );
}

async function measure(name, sameNumbers) {
  const home = scratchDir();
  const figures = { history: `${RECORDS} records of ${INVOICES} invoices`, sameNumbers };
  try {
    await seed(home.path, longHistory(RECORDS, INVOICES, { sameNumbers }));
    const shown = [];
    for (let start = 0; start < STARTS; start++) {
      const { driver, stop } = await launch({ dataHome: home.path, env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ ask: true }) } });
      try {
        shown.push(await waitUntil(driver, historyShown));
        if (start < STARTS - 1) continue;
        figures.load = await loadRoundTrip(driver);
        const switches = [];
        for (let i = 1; i <= SWITCHES; i++) {
          const answer = await timedSelect(driver, i % 8);
          if (!answer.selected) throw new Error('a clicked record is not selected');
          switches.push(answer.ms);
        }
        figures.switchMs = { median: round(median(switches)), longest: round(Math.max(...switches)) };
        await clickText(driver, '批量删除');
        const half = Math.floor(RECORDS / 2);
        const ticked = await tick(driver, half);
        if (ticked !== half) throw new Error(`${ticked} records ticked of ${half}`);
        figures.deleteHalfMs = round(await timedDelete(driver, RECORDS - half));
      } finally {
        await stop();
      }
    }
    figures.historyShownMs = { median: round(median(shown)), each: shown.map(round) };
    figures.load = { answerMs: round(figures.load.answerMs), recordsParsedMs: round(figures.load.recordsParsedMs) };
    const { driver, stop } = await launch({ dataHome: home.path });
    try {
      await waitUntil(driver, historyShown);
      figures.storedAfterDelete = (await storedData(driver)).history.length;
    } finally {
      await stop();
    }
  } finally {
    home.remove();
  }
  console.log(`${name}: ${JSON.stringify(figures)}`);
  return figures;
}

const figures = {
  sameFolderAgain: await measure('one folder analysed again and again', true),
  ownNumbers: await measure('analyses of numbers of their own', false),
};
const path = join(ensureOutput(), 'long-history.json');
writeFileSync(path, `${JSON.stringify(figures, null, 2)}\n`);
console.log(`written to ${path}`);

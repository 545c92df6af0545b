// A stored analysis of 2,000 and of 10,000 invoices in the real window: the
// record is shown with only the rows in sight in the page, the two halves of
// the list (the scrolling columns and the pinned 操作 column) stay row by row
// in line wherever the list is scrolled, the sort, the category view and the
// export give what they should. The times of each step are reported as
// diagnostics (and in build/e2e/large-list.json); they are measures, not
// assertions.
//
// The record is stored by a first start of the program, and measured from
// the second.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { largeRecord, LARGE_RECORD_BUYERS } from '../../ui/bench/largeRecord.mjs';
import { ensureOutput, launch, scratchDir } from './harness.mjs';
import { byText, scrollMain, storeHistoryRecord, storeValue, waitFor, waitForText } from './page.mjs';
import { readWorkbook } from './workbook.mjs';

const SIZES = [2000, 10000];
// The page's rows in sight and the rows kept ready beyond them, far fewer than a large list.
const MOST_ROWS_IN_PAGE = 150;
const READY_MS = 120000;

// Milliseconds from the page's start until `selector` is shown and the page
// takes a script again: WebDriver runs a script only between the page's own
// tasks, so the first answer that finds the element comes once the page is free.
async function shownAfter(driver, selector) {
  const started = Date.now();
  for (;;) {
    const shown = await driver.executeScript(`return document.querySelector(arguments[0]) ? performance.now() : null`, selector);
    if (shown !== null) return shown;
    if (Date.now() - started > READY_MS) throw new Error(`${selector} is never shown`);
    await driver.sleep(20);
  }
}

// Starts the program once and stores the welcome as seen, the buyers and
// the record, as the page does; answers how long the page took to start
// without any record.
async function seed(home, record) {
  const first = await launch({ dataHome: home });
  try {
    const emptyStart = await shownAfter(first.driver, '[aria-label="菜单"]');
    await storeValue(first.driver, 'tallyvane-onboarding', { version: 1, hasSeenWelcome: true });
    await storeValue(first.driver, 'tallyvane-buyer-settings', { version: 1, buyers: LARGE_RECORD_BUYERS });
    await storeHistoryRecord(first.driver, record);
    return emptyStart;
  } finally {
    await first.stop();
  }
}

// Clicks the first button under `root` (a CSS selector) whose text starts
// with `label`, and answers the milliseconds until the next frame after the
// page's answer is drawn.
const timedClick = (driver, root, label) =>
  driver.executeAsyncScript(
    `const [root, label, done] = arguments;
     const button = [...document.querySelector(root).querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(label));
     const start = performance.now();
     button.click();
     requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));`,
    root,
    label,
  );
const clickHeader = (driver, label) => timedClick(driver, '[data-list-head]', label);
const clickButton = (driver, label) => timedClick(driver, 'main', label);

// The rows in the page: index, text of their cells, and the tops of both halves.
const shownRows = (driver) =>
  driver.executeScript(`
    const list = document.querySelector('[data-invoice-list]');
    const pinned = new Map([...list.querySelectorAll('[data-pinned] tr[data-row]')].map((tr) => [tr.dataset.row, tr.getBoundingClientRect()]));
    const columns = list.querySelector('[data-list-columns]');
    // Where the first row stands, drawn or not: the top of the box of both halves.
    const origin = columns.parentElement.getBoundingClientRect().top;
    return [...columns.querySelectorAll('tr[data-row]')].map((tr) => {
      const box = tr.getBoundingClientRect();
      const other = pinned.get(tr.dataset.row);
      return { index: Number(tr.dataset.row), cells: [...tr.cells].map((td) => td.innerText.trim()),
        top: box.top, offset: box.top - origin, height: box.height, pinnedTop: other?.top, pinnedHeight: other?.height };
    });`);

// Scrolls the main area down by a screen's worth of rows every frame for
// two seconds and answers the frames' lengths: the median and the longest.
const scrollFrames = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const main = document.querySelector('main');
    main.scrollTop = 0;
    const frames = [];
    let last = null;
    const step = (now) => {
      if (last !== null) frames.push(now - last);
      last = now;
      main.scrollTop += 300;
      if (frames.length < 120 && main.scrollTop + main.clientHeight < main.scrollHeight) requestAnimationFrame(step);
      else {
        frames.sort((a, b) => a - b);
        done({ frames: frames.length, median: frames[Math.floor(frames.length / 2)], longest: frames.at(-1) });
      }
    };
    requestAnimationFrame(step);`);

// Whether `texts` stand in the order of the page's collator for `locale`
// (the page's own locale where none).
const inCollatorOrder = (driver, texts, locale) =>
  driver.executeScript(`
    const collator = new Intl.Collator(arguments[1] ?? undefined);
    return arguments[0].every((text, i, all) => i === 0 || collator.compare(all[i - 1], text) <= 0);`, texts, locale ?? null);

const amountOf = (text) => (text === '待核对' ? null : Number(text.replace(/[¥,]/g, '')));

describe('a stored analysis of thousands of invoices in the real window', () => {
  const figures = {};
  after(() => {
    const path = join(ensureOutput(), 'large-list.json');
    writeFileSync(path, `${JSON.stringify(figures, null, 2)}\n`);
  });

  for (const count of SIZES) {
    describe(`${count} invoices`, () => {
      const home = scratchDir();
      const saved = join(home.path, 'export.xlsx');
      const record = largeRecord(count);
      const measured = (figures[count] = {});
      let app;

      after(async () => {
        await app?.stop();
        home.remove();
      });

      test('the record is shown with only the rows in sight in the page', async (t) => {
        measured.emptyStartMs = Math.round(await seed(home.path, record));
        app = await launch({ dataHome: home.path, env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ save: saved }) } });
        const { driver } = app;
        measured.readyMs = Math.round(await shownAfter(driver, '[data-list-columns] tr[data-row="0"]'));
        t.diagnostic(`ready ${measured.readyMs} ms after the page's start (${measured.emptyStartMs} ms without a record)`);
        await waitFor(driver, byText('2025', 'h2'));
        const rows = await shownRows(driver);
        assert.ok(rows.length > 5 && rows.length <= MOST_ROWS_IN_PAGE, `${rows.length} rows in the page`);
        assert.deepEqual(rows.map((row) => row.index), rows.map((_, i) => i));
        assert.deepEqual(rows.map((row) => row.cells[0]), rows.map((_, i) => String(i + 1)));
        const footer = await driver.executeScript(`return document.querySelector('[data-list-foot]').innerText`);
        assert.match(footer, new RegExp(`\\(${count} 项\\)`));
      });

      test('both halves of the list stay in line at the top, the middle and the end', async (t) => {
        const { driver } = app;
        for (const fraction of [0, 0.5, 1]) {
          await scrollMain(driver, fraction);
          const rows = await shownRows(driver);
          assert.ok(rows.length > 5 && rows.length <= MOST_ROWS_IN_PAGE, `${rows.length} rows at ${fraction}`);
          for (const row of rows) {
            assert.ok(Math.abs(row.top - row.pinnedTop) < 0.5 && Math.abs(row.height - row.pinnedHeight) < 0.5,
              `row ${row.index} is out of line with its 操作 cell at ${fraction}: ${JSON.stringify(row)}`);
            // Each row stands where the rows left out above it would have put it.
            assert.ok(Math.abs(row.offset - row.index * row.height) < 0.5, `row ${row.index} is out of place at ${fraction}: ${JSON.stringify(row)}`);
          }
          const sight = await driver.executeScript(`
            const main = document.querySelector('main').getBoundingClientRect();
            const head = document.querySelector('[data-list-head]').getBoundingClientRect();
            const foot = document.querySelector('[data-list-foot]').getBoundingClientRect();
            return { top: Math.max(main.top, head.bottom), bottom: Math.min(main.bottom, foot.top) };`);
          const inSight = rows.filter((row) => row.top >= sight.top - 0.5 && row.top + row.height <= sight.bottom + 0.5);
          assert.ok(inSight.length > 3, `no row in sight at ${fraction}: ${JSON.stringify(sight)}`);
          // The rows in sight follow each other without a gap.
          inSight.slice(1).forEach((row, i) => assert.equal(row.index, inSight[i].index + 1));
          if (fraction === 1) assert.equal(rows.at(-1).index, count - 1, 'the last invoice cannot be reached');
        }
        measured.scroll = await scrollFrames(driver);
        t.diagnostic(`scrolling: ${JSON.stringify(measured.scroll)}`);
        await scrollMain(driver, 0);
      });

      test('a sort by amount puts the invoices without one first, then the other way round', async (t) => {
        const { driver } = app;
        measured.sortAmountMs = Math.round(await clickHeader(driver, '金额'));
        let rows = await shownRows(driver);
        const missing = record.result.folders.flatMap((f) => f.invoices).filter((i) => i.amount === null).length;
        assert.ok(missing > 0);
        assert.deepEqual(rows.slice(0, 3).map((row) => row.cells[2]), ['待核对', '待核对', '待核对']);
        measured.sortAmountDescMs = Math.round(await clickHeader(driver, '金额'));
        rows = await shownRows(driver);
        const amounts = rows.map((row) => amountOf(row.cells[2]));
        const largest = Math.max(...record.result.folders.flatMap((f) => f.invoices).map((i) => i.amount ?? 0));
        assert.equal(amounts[0], Math.round(largest * 100) / 100);
        assert.deepEqual(amounts, [...amounts].sort((a, b) => b - a));
        measured.sortCategoryMs = Math.round(await clickHeader(driver, '分类'));
        rows = await shownRows(driver);
        assert.ok(await inCollatorOrder(driver, rows.map((row) => row.cells[6]), 'zh-CN'), 'the rows are not in category order');
        measured.sortFileNameMs = Math.round(await clickHeader(driver, '文件名'));
        rows = await shownRows(driver);
        assert.ok(await inCollatorOrder(driver, rows.map((row) => row.cells[1])), 'the rows are not in file name order');
        t.diagnostic(`sort: 金额 ${measured.sortAmountMs} ms, again ${measured.sortAmountDescMs} ms, 分类 ${measured.sortCategoryMs} ms, 文件名 ${measured.sortFileNameMs} ms`);
      });

      test('the category view lists every category and expands them all', async (t) => {
        const { driver } = app;
        measured.categoryMs = Math.round(await clickButton(driver, '分类'));
        const categories = new Set(record.result.folders.flatMap((f) => f.invoices).map((i) => i.category || '其他'));
        await waitForText(driver, `(${count} 张发票，${categories.size} 个分类)`);
        measured.expandAllMs = Math.round(await clickButton(driver, '全部展开'));
        const shown = await driver.executeScript(`return document.querySelectorAll('main tbody tr').length`);
        // The rows in sight and those kept ready beyond them, and each
        // group's header: far fewer than the invoices.
        assert.ok(shown < count / 4, `${shown} rows in the page`);
        measured.listAgainMs = Math.round(await clickButton(driver, '列表'));
        t.diagnostic(`category view ${measured.categoryMs} ms, all expanded ${measured.expandAllMs} ms (${shown} rows in the page), list again ${measured.listAgainMs} ms`);
      });

      test('the export writes every invoice and the total', async (t) => {
        const { driver } = app;
        measured.exportMs = Math.round(await driver.executeAsyncScript(`
          const done = arguments[arguments.length - 1];
          const button = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('导出 Excel'));
          const start = performance.now();
          const seen = () => document.body.innerText.includes('导出成功');
          const observer = new MutationObserver(() => {
            if (!seen()) return;
            observer.disconnect();
            done(performance.now() - start);
          });
          observer.observe(document.body, { childList: true, subtree: true, characterData: true });
          button.click();`));
        t.diagnostic(`export ${measured.exportMs} ms`);
        const { rows } = readWorkbook(saved);
        assert.equal(rows.length, count + 2);
        assert.equal(rows.at(-1)[1].value, `${count} 项`);
        assert.equal(rows[count][0].value, count);
        assert.equal(rows.at(-1)[2].value, Math.round(record.result.grand_total * 100) / 100);
      });
    });
  }
});

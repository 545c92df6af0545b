// A long history in the real window: the sidebar puts only the items in
// sight into the page, each below the one before it whatever its height (a
// remark adds a line); scrolling reaches the oldest record, a click shows
// it; records ticked far apart are deleted together, and the duplicate
// badges follow the records that remain, then and after a restart. How fast
// this goes is measured by bench/long_history.mjs.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { launch, scratchDir } from './harness.mjs';
import { byText, screenshot, storedData, storeHistoryRecord, storeValue, waitFor, waitForText } from './page.mjs';

const COUNT = 300;
// Far fewer items than records are in the page: those in sight and a few beyond.
const MOST_ITEMS_IN_PAGE = 40;
// Record n and record n + PAIRED share an invoice number: each shows "1张重复".
const PAIRED = COUNT / 2;

// Record n (1 the oldest): one invoice of its own number, and one of the
// number it shares with its pair; every seventh has a remark.
function numbered(n) {
  const path = `/票据/第${n}次`;
  const pair = n > PAIRED ? n - PAIRED : n;
  const invoices = [`own-${n}`, `pair-${pair}`].map((number, i) => ({
    file_path: `${path}/${i}.pdf`, file_name: `${i}.pdf`, amount: 10, match_type: '价税合计', error: null, needs_review: false,
    invoice_number: number, buyer_name: null, buyer_tax_id: null, category: '餐饮服务',
  }));
  const timestamp = 1735689600000 + n * 60000;
  const record = {
    id: `${timestamp}-n${n}`, timestamp, sourceType: 'folder', sourcePath: path, sourceName: `第${n}次`,
    result: {
      root_path: path, grand_total: 20, total_files: 2, total_success: 2, total_failed: 0, skipped_files: [], total_skipped: 0,
      folders: [{ folder_path: path, folder_name: `第${n}次`, total_amount: 20, file_count: 2, success_count: 2, failed_count: 0, invoices }],
    },
  };
  if (n % 7 === 0) record.remark = `备注${n}`;
  return record;
}

// The history items in the page, in order: the record each names, its
// duplicate badge, whether it is pressed, its box, and the list's box.
const drawnItems = (driver) =>
  driver.executeScript(`
    const list = document.querySelector('[data-history-list]').getBoundingClientRect();
    const items = [...document.querySelectorAll('[data-testid="history-item"]')].map((item) => {
      const box = item.getBoundingClientRect();
      return { name: item.innerText.match(/第\\d+次/)[0], badge: item.innerText.match(/\\d+张重复/)?.[0] ?? null,
        pressed: item.getAttribute('aria-pressed') === 'true', top: box.top, bottom: box.bottom };
    });
    return { list: { top: list.top, bottom: list.bottom }, items: items.sort((a, b) => a.top - b.top) };`);

// Scrolls the history list to `fraction` of the way down, and answers once
// the page has drawn the items then in sight.
const scrollList = (driver, fraction) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const list = document.querySelector('[data-history-list]');
    list.scrollTop = (list.scrollHeight - list.clientHeight) * arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done)));`, fraction);

const clickItem = (driver, name) =>
  driver.executeScript(`
    [...document.querySelectorAll('[data-testid="history-item"]')].find((item) => item.innerText.includes(arguments[0] + '\\n')).click();`,
    name);

function assertInPlace({ list, items }, where) {
  assert.ok(items.length > 3 && items.length <= MOST_ITEMS_IN_PAGE, `${items.length} items in the page ${where}`);
  items.slice(1).forEach((item, i) => {
    const before = items[i];
    assert.equal(Number(item.name.slice(1, -1)), Number(before.name.slice(1, -1)) - 1, `${item.name} does not follow ${before.name} ${where}`);
    // Below the one before it, with the list's gap and no overlap.
    assert.ok(item.top >= before.bottom && item.top - before.bottom < 16, `${item.name} is out of place ${where}: ${JSON.stringify([before, item])}`);
  });
  assert.ok(items.some((item) => item.top >= list.top && item.bottom <= list.bottom), `no item in sight ${where}`);
}

describe('a long history in the real window', () => {
  const home = scratchDir();
  let app;
  after(async () => {
    await app?.stop();
    home.remove();
  });

  test('only the items in sight are drawn, in place; scrolling reaches the oldest and a click shows it', async () => {
    const first = await launch({ dataHome: home.path });
    try {
      await waitFor(first.driver, byText('暂无历史记录', 'p'));
      await storeValue(first.driver, 'tallyvane-onboarding', { version: 1, hasSeenWelcome: true });
      for (let n = 1; n <= COUNT; n++) await storeHistoryRecord(first.driver, numbered(n));
    } finally {
      await first.stop();
    }
    app = await launch({ dataHome: home.path, env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ ask: true }) } });
    const { driver } = app;
    await waitFor(driver, byText(`第${COUNT}次`, 'h2'));
    await waitForText(driver, `共 ${COUNT} 条记录`);
    let drawn = await drawnItems(driver);
    assertInPlace(drawn, 'at the top');
    assert.deepEqual(drawn.items.slice(0, 2).map((item) => [item.name, item.badge, item.pressed]),
      [[`第${COUNT}次`, '1张重复', true], [`第${COUNT - 1}次`, '1张重复', false]]);

    await scrollList(driver, 0.5);
    assertInPlace(await drawnItems(driver), 'in the middle');
    await scrollList(driver, 1);
    drawn = await drawnItems(driver);
    assertInPlace(drawn, 'at the end');
    const oldest = drawn.items.at(-1);
    assert.equal(oldest.name, '第1次');
    assert.ok(oldest.bottom <= drawn.list.bottom + 0.5, `the oldest record cannot be reached: ${JSON.stringify(drawn)}`);
    await clickItem(driver, '第1次');
    await waitFor(driver, byText('第1次', 'h2'));
    assert.ok((await drawnItems(driver)).items.find((item) => item.name === '第1次').pressed);
    await screenshot(driver, 'long-history-end');
  });

  test('records ticked far apart are deleted together, and the badges follow, then and after a restart', async () => {
    const { driver } = app;
    await driver.executeScript(`[...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === '批量删除').click()`);
    // The oldest, in sight at the end of the list, and the newest at its top.
    await clickItem(driver, '第1次');
    await scrollList(driver, 0);
    await clickItem(driver, `第${COUNT}次`);
    await waitForText(driver, `已选 2/${COUNT} 条`);
    await driver.executeScript(`[...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === '删除(2)').click()`);
    await waitForText(driver, `共 ${COUNT - 2} 条记录`);

    // 第150次 shared its number with the newest, 第151次 with the oldest: no longer duplicates.
    const expectBadges = async (driver, when) => {
      const badges = Object.fromEntries((await drawnItems(driver)).items.map((item) => [item.name, item.badge]));
      assert.equal(badges[`第${COUNT - 1}次`], '1张重复', when);
      await scrollList(driver, 0.5);
      const middle = Object.fromEntries((await drawnItems(driver)).items.map((item) => [item.name, item.badge]));
      assert.equal(middle[`第${PAIRED}次`], null, `第${PAIRED}次 ${when}`);
      assert.equal(middle[`第${PAIRED + 1}次`], null, `第${PAIRED + 1}次 ${when}`);
      assert.equal(middle[`第${PAIRED + 2}次`], '1张重复', `第${PAIRED + 2}次 ${when}`);
      await scrollList(driver, 0);
    };
    await expectBadges(driver, 'after the delete');

    const names = (await storedData(driver)).history.map((record) => record.sourceName);
    assert.equal(names.length, COUNT - 2);
    assert.ok(!names.includes('第1次') && !names.includes(`第${COUNT}次`));
    await app.stop();
    app = await launch({ dataHome: home.path });
    await waitFor(app.driver, byText(`第${COUNT - 1}次`, 'h2'));
    await expectBadges(app.driver, 'after a restart');
  });
});

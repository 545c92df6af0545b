// A walk through every menu entry and dialog of the real window, keeping a
// screenshot of each in the build tree (build/e2e/walk-*.png), and the record
// view measured box by box at two window sizes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { DRAG_FILES, FIXTURES, PRESS_KEY, launch, scratchDir } from './harness.mjs';
import {
  byText, chooseMenu, click, clickText, closeDialog, menuLabels, pageText, resizeWindow, screenshot, screenshotScreen, type,
  waitFor, waitForText, waitGone,
} from './page.mjs';

const ANALYSIS_MS = 120000;

// The two window sizes at which the record view is measured.
const SIZES = [[1440, 900], [900, 600]];

// In-page helpers of the measurements: the box of an element, and the box of
// the text it holds (which may run beyond the element).
const BOXES = `
  const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width });
  const boxOf = (element) => box(element.getBoundingClientRect());
  const textBoxOf = (element) => { const range = document.createRange(); range.selectNodeContents(element); return box(range.getBoundingClientRect()); };`;

const FIGURE_LABELS = ['金额总计', '发票数量', '识别率', '重复(张)', '购买方不匹配'];

// Each summary figure: the box of its column, of its value's text and of its
// label's text.
function summaryFigures(driver) {
  return driver.executeScript(`${BOXES}
    const leaves = [...document.querySelectorAll('main div')].filter((d) => d.children.length === 0);
    return arguments[0].map((label) => {
      const caption = leaves.find((d) => d.textContent.startsWith(label));
      const column = caption.parentElement;
      return { label, column: boxOf(column), value: textBoxOf(column.firstElementChild), caption: textBoxOf(caption) };
    });`, FIGURE_LABELS);
}

// The left edge of every cell of every table in the main area, row by row
// (the rows drawn; a row that holds the place of rows out of sight has none).
function tableColumns(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('main table')].map((table) =>
      [...table.rows].filter((row) => !row.hasAttribute('aria-hidden'))
        .map((row) => [...row.cells].map((cell) => Math.round(cell.getBoundingClientRect().left))));`);
}

// Scrolls every scrolling box around the shown table to its end; answers
// how far each went.
function scrollViewToEnd(driver) {
  return driver.executeScript(`
    const moved = [];
    for (let node = document.querySelector('main table'); node; node = node.parentElement) {
      if (node.scrollHeight > node.clientHeight + 1 && getComputedStyle(node).overflowY !== 'visible') {
        node.scrollTop = node.scrollHeight;
        moved.push(node.scrollTop);
      }
    }
    return moved;`);
}

// Whether an element lies wholly in sight: inside the window and inside the
// visible part of every box around it that clips.
function inSight(driver, element) {
  return driver.executeScript(`${BOXES}
    const target = boxOf(arguments[0]);
    const frames = [{ left: 0, right: innerWidth, top: 0, bottom: innerHeight }];
    for (let node = arguments[0].parentElement; node; node = node.parentElement) {
      if (getComputedStyle(node).overflowY !== 'visible') frames.push(boxOf(node));
    }
    const inside = frames.every((f) => target.top >= f.top - 0.5 && target.bottom <= f.bottom + 0.5);
    return { inside, target, frames };`, element);
}

// Feeds "analysis-progress" events the way the program sends them, up to
// `last` of 100, each 40 ms after the page drew the one before; answers the
// bar's width against its track at the moment the label shows each value.
function feedProgress(driver, last) {
  return driver.executeAsyncScript(`
    const [last, done] = arguments;
    const samples = [];
    let sent = 0;
    const step = () => {
      if (sent > 0) {
        const card = document.querySelector('[data-testid="progress-card"]');
        const shown = card && Number(card.innerText.match(/(\\d+)%/)?.[1]);
        if (shown !== sent) return setTimeout(step, 5);
        const track = card.querySelector('[role="progressbar"]');
        const bar = track.firstElementChild.getBoundingClientRect().width;
        samples.push({ percentage: shown, bar: (bar / track.getBoundingClientRect().width) * 100 });
      }
      if (sent === last) return done(samples);
      sent += 1;
      window.__TALLYVANE_EMIT__('analysis-progress',
        { current: sent, total: 100, current_file: 'real-0' + ((sent % 8) + 1) + '.pdf', percentage: sent });
      setTimeout(step, 40);
    };
    step();`, last);
}

// The last event of a run: the page leaves the progress card.
const endProgress = (driver) =>
  driver.executeScript(`window.__TALLYVANE_EMIT__('analysis-progress',
    { current: 100, total: 100, current_file: 'real-08.pdf', percentage: 100 })`);

const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;
const px = (value) => Math.round(value * 10) / 10;

const dialog = (label) => By.css(`[role="dialog"][aria-label=${JSON.stringify(label)}]`);
const shot = (driver, name) => screenshot(driver, `walk-${name}`);

// Answers an open native dialog with Escape until `done` holds.
async function escapeNativeDialog(driver, done) {
  await driver.wait(async () => {
    execFileSync(PRESS_KEY, ['Escape']);
    await driver.sleep(300);
    return done().catch((error) => {
      if (error.name === 'StaleElementReferenceError') return false;
      throw error;
    });
  }, 20000, 'the native dialog did not close on Escape');
}

describe('a walk through the window', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-walk-');
  const folder = join(work.path, '发票');
  const expected = JSON.parse(readFileSync(join(FIXTURES, 'expected.json'), 'utf8')).invoices;
  let app;

  before(async () => {
    // Every invoice twice, so that the list is longer than the window and
    // the groups of the category view hold duplicates.
    mkdirSync(join(folder, '副本'), { recursive: true });
    for (const invoice of expected) {
      copyFileSync(join(FIXTURES, invoice.file), join(folder, invoice.file));
      copyFileSync(join(FIXTURES, invoice.file), join(folder, '副本', invoice.file));
    }
    writeFileSync(join(folder, '说明.txt'), 'not an invoice');
    app = await launch({
      dataHome: home.path,
      env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ open: folder }) },
    });
  });

  after(async () => {
    await app?.stop();
    home.remove();
    work.remove();
  });

  test('the first start greets with the guide, then shows the empty page', async () => {
    const { driver } = app;
    await waitFor(driver, dialog('欢迎使用Tallyvane'));
    await shot(driver, 'welcome');
    await clickText(driver, '开始使用');
    await waitGone(driver, dialog('欢迎使用Tallyvane'));
    await waitForText(driver, '暂无历史记录');
    await shot(driver, 'empty');
  });

  test('the menu lists its five entries while signed out', async () => {
    const { driver } = app;
    await click(driver, By.css('button[aria-label="菜单"]'));
    await waitFor(driver, By.css('[role="menu"]'));
    await shot(driver, 'menu');
    await click(driver, By.css('button[aria-label="菜单"]'));
    const labels = await menuLabels(driver);
    for (const [i, label] of ['购买方设置', '使用指南', '联系客服', '更新记录', '检查更新'].entries()) {
      assert.match(labels[i], new RegExp(label));
    }
    assert.equal(labels.length, 5);
  });

  test('buyer settings add a buyer', async () => {
    const { driver } = app;
    await chooseMenu(driver, '购买方设置');
    await waitFor(driver, dialog('购买方设置'));
    await shot(driver, 'buyer-settings-empty');
    await clickText(driver, '+ 添加购买方');
    await type(driver, By.css('input[placeholder="购买方名称"]'), expected[0].buyer_name);
    await type(driver, By.css('input[placeholder="纳税人识别号（15-20位）"]'), expected[0].buyer_tax_id);
    await shot(driver, 'buyer-settings-form');
    await clickText(driver, '添加');
    await waitForText(driver, expected[0].buyer_tax_id);
    await shot(driver, 'buyer-settings-one-buyer');
    await closeDialog(driver, '购买方设置');
  });

  test('the guide, contact and change log open from the menu and close again', async () => {
    const { driver } = app;
    for (const [entry, label, name] of [
      ['使用指南', '欢迎使用Tallyvane', 'guide'],
      ['联系客服', '联系客服', 'contact'],
      ['更新记录', '更新记录', 'changelog'],
    ]) {
      await chooseMenu(driver, entry);
      await waitFor(driver, dialog(label), `${entry} opens no dialog`);
      await driver.sleep(500);
      await shot(driver, name);
      if (name === 'guide') await clickText(driver, '开始使用');
      else await closeDialog(driver, label);
      await waitGone(driver, dialog(label), `${entry} stays open`);
    }
  });

  test('checking for updates answers the user', async () => {
    const { driver } = app;
    await chooseMenu(driver, '检查更新');
    // No feed answers here: the check ends in a failure toast (or, with a
    // feed, the newest-version toast or the offer).
    await driver.wait(async () => /检查更新失败|已是最新版本|发现新版本/.test(await pageText(driver)), 40000,
      'the forced update check never answered');
    await shot(driver, 'update-check');
  });

  test('the sign-in dialog opens its terms and privacy texts over itself', async () => {
    const { driver } = app;
    await clickText(driver, '登录');
    await waitFor(driver, dialog('登录'));
    await shot(driver, 'login');
    await clickText(driver, '手机号登录');
    await shot(driver, 'login-phone');
    for (const [link, name] of [['服务条款', 'terms'], ['隐私政策', 'privacy']]) {
      await clickText(driver, link);
      await waitFor(driver, dialog(link));
      await shot(driver, name);
      await closeDialog(driver, link);
      await waitFor(driver, dialog('登录'));
    }
    await closeDialog(driver, '登录');
  });

  test('a folder analysed through the new-analysis dialog shows its results', async () => {
    const { driver } = app;
    await clickText(driver, '+ 新建分析');
    await waitFor(driver, dialog('新建分析'));
    await shot(driver, 'new-analysis');
    await click(driver, By.xpath('//div[@role="dialog"]//button[contains(normalize-space(.), "选择文件夹")]'));
    await waitFor(driver, dialog('选择购买方'));
    await shot(driver, 'buyer-selection');
    await clickText(driver, '开始分析');
    // Sixteen PDFs: on a busy machine the analysis takes a while.
    await waitForText(driver, '金额总计', undefined, ANALYSIS_MS);
    await waitForText(driver, expected[0].invoice_number);
    await shot(driver, 'results-list');
    const text = await pageText(driver);
    assert.match(text, /已跳过/);
  });

  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`;

    test(`at ${size} the summary figures fit their columns and never overlap`, async (t) => {
      const { driver } = app;
      await resizeWindow(driver, width, height);
      await waitForText(driver, '金额总计');
      const figures = await summaryFigures(driver);
      await shot(driver, `summary-${size}`);
      t.diagnostic(figures.map((f) => `${f.label}: value ${px(f.value.width)} px in a column of ${px(f.column.width)} px`).join('; '));
      for (const [i, figure] of figures.entries()) {
        assert.ok(within(figure.value, figure.column), `${figure.label}'s value runs out of its column: ${JSON.stringify(figure)}`);
        assert.ok(within(figure.caption, figure.column), `${figure.label}'s label runs out of its column: ${JSON.stringify(figure)}`);
        if (i > 0) assert.ok(figures[i - 1].value.right <= figure.value.left, `${figures[i - 1].label} runs into ${figure.label}`);
      }
    });

    test(`at ${size} switching views shows the top of the new view`, async () => {
      const { driver } = app;
      await resizeWindow(driver, width, height);
      // The run's toasts stand over the toolbar once it is scrolled to the top.
      await waitGone(driver, By.css('[role="status"]'), 'a toast of the run stays');
      const scrolled = await scrollViewToEnd(driver);
      assert.ok(scrolled.some((distance) => distance > 0), `the list is not taller than the window at ${size}`);
      await clickText(driver, '分类');
      const expandAll = await waitFor(driver, byText('全部展开', 'button'));
      const category = await inSight(driver, expandAll);
      await shot(driver, `category-top-${size}`);
      assert.ok(category.inside, `"全部展开" is out of sight: ${JSON.stringify(category)}`);

      await expandAll.click();
      await waitFor(driver, byText('全部折叠', 'button'));
      assert.ok((await scrollViewToEnd(driver)).some((distance) => distance > 0));
      await clickText(driver, '列表');
      // The header cell holds its label in a box of the row's height.
      const header = await waitFor(driver, By.xpath(`//th[normalize-space(.)='序号']`));
      const list = await inSight(driver, header);
      assert.ok(list.inside, `the list's header is out of sight: ${JSON.stringify(list)}`);
    });

    test(`at ${size} every group of the category view shares one set of columns`, async (t) => {
      const { driver } = app;
      await resizeWindow(driver, width, height);
      await clickText(driver, '分类');
      await clickText(driver, '全部展开');
      await waitFor(driver, byText('全部折叠', 'button'));
      const tables = await tableColumns(driver);
      await shot(driver, `category-${size}`);
      await clickText(driver, '列表');
      assert.ok(tables.length >= 2, `the category view needs two groups to compare, it has ${tables.length}`);
      t.diagnostic(tables.map((rows, i) => `group ${i + 1}: ${rows[0].join(' ')}`).join('; '));
      const [header] = tables[0];
      for (const [i, rows] of tables.entries()) {
        for (const row of rows) assert.deepEqual(row, header, `group ${i + 1} has other columns than group 1`);
      }
    });

    test(`at ${size} the progress bar shows the current percentage`, async (t) => {
      const { driver } = app;
      await resizeWindow(driver, width, height);
      let samples;
      try {
        samples = await feedProgress(driver, 61);
        const card = await waitFor(driver, By.css('[data-testid="progress-card"]'));
        assert.match(await card.getText(), /61%/);
        await shot(driver, `progress-${size}`);
      } finally {
        await endProgress(driver);
      }
      await waitForText(driver, '金额总计');
      const gap = (sample) => Math.abs(sample.bar - sample.percentage);
      const worst = samples.reduce((a, b) => (gap(b) > gap(a) ? b : a));
      t.diagnostic(`widest gap ${px(gap(worst))} points: the bar at ${px(worst.bar)}% while the label says ${worst.percentage}%`);
      for (const sample of samples) assert.ok(gap(sample) < 0.5, `the bar trails its label: ${JSON.stringify(sample)}`);
    });
  }

  test('the window takes its first size again', async () => {
    await resizeWindow(app.driver, ...SIZES[0]);
  });

  test('the category view and the skipped files', async () => {
    const { driver } = app;
    await clickText(driver, '分类');
    await driver.sleep(500);
    await shot(driver, 'results-category');
    await clickText(driver, '列表');
    const skipped = await waitFor(driver, By.xpath('//*[contains(normalize-space(.), "已跳过")][not(*[contains(normalize-space(.), "已跳过")])]'));
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', skipped);
    await skipped.click();
    await waitForText(driver, '说明.txt');
    await shot(driver, 'skipped-files');
  });

  test("Tab reaches the history item's 编辑备注 and 删除记录, which show while the item has the focus", async () => {
    const { driver } = app;
    const visibility = (label) =>
      driver.executeScript(`return getComputedStyle(document.querySelector('button[aria-label="' + arguments[0] + '"]')).visibility`, label);
    const focused = () => driver.executeScript('return document.activeElement.getAttribute("aria-label")');
    // The pointer away from the item: the buttons show for the keyboard alone.
    await driver.actions().move({ origin: await driver.findElement(By.css('main')) }).perform();
    assert.equal(await visibility('编辑备注'), 'hidden');
    await driver.executeScript('arguments[0].focus()', await driver.findElement(By.css('[data-testid="history-item"]')));
    assert.deepEqual([await visibility('编辑备注'), await visibility('删除记录')], ['visible', 'visible']);
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await focused(), '编辑备注');
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await focused(), '删除记录');
    await shot(driver, 'history-item-keyboard');
    // Back to the pencil: Enter opens the remark field, Escape leaves it unchanged.
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).sendKeys(Key.ENTER).perform();
    await waitFor(driver, By.css('input[aria-label="备注"]'));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, By.css('input[aria-label="备注"]'));
  });

  test('deleting a history record asks first; Escape keeps it', async () => {
    const { driver } = app;
    const remove = await driver.findElement(By.css('button[aria-label="删除记录"]'));
    await driver.actions().move({ origin: await driver.findElement(By.css('[role="button"][aria-pressed]')) }).perform();
    await driver.executeScript('arguments[0].click()', remove);
    await screenshotScreen(driver, 'walk-history-delete-confirm');
    await escapeNativeDialog(driver, async () => (await driver.findElements(By.css('button[aria-label="删除记录"]'))).length === 1);
    assert.doesNotMatch(await pageText(driver), /暂无历史记录/);
  });

  test('batch deletion asks first; Escape keeps the records', async () => {
    const { driver } = app;
    await clickText(driver, '批量删除');
    await driver.sleep(300);
    await shot(driver, 'batch-delete');
    await click(driver, By.xpath('//div[@role="button"][@aria-pressed="false"][contains(normalize-space(.), "个发票")]'));
    await click(driver, By.xpath('//button[normalize-space(.)="删除(1)"]'));
    await screenshotScreen(driver, 'walk-batch-delete-confirm');
    await escapeNativeDialog(driver, async () => (await pageText(driver)).includes('删除(1)'));
    await clickText(driver, '取消');
  });

  test('a real drag shows the drop overlay, and the dropped folder starts an analysis', async () => {
    const { driver } = app;
    // The drag lasts a moment only: the page notes whether the overlay came.
    await driver.executeScript(`window.__overlaySeen = false;
      new MutationObserver(() => {
        if (document.body.innerText.includes('松开以开始分析')) window.__overlaySeen = true;
      }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
    const rect = await driver.manage().window().getRect();
    execFileSync(DRAG_FILES, [String(rect.x + 800), String(rect.y + 450), `file://${encodeURI(folder)}`]);
    await waitFor(driver, dialog('选择购买方'), 'the drop started no analysis');
    assert.equal(await driver.executeScript('return window.__overlaySeen'), true);
    await shot(driver, 'drop-buyer-selection');
    await clickText(driver, '取消');
    await waitGone(driver, dialog('选择购买方'));
  });
});

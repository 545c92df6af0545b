// The record view measured in the real window at 1440x900 and 900x600, with
// the summary card, the buyer strip, the failed-invoice strip and the panel
// of 15 skipped files expanded: every invoice in reach, the sideways scroll
// bar in sight wherever the list stands, no column under the pinned one, and
// the cells of a stored record with long categories and large amounts.
// Screenshots land in build/e2e/layout-*.png.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { FIXTURES, launch, scratchDir } from './harness.mjs';
import { byText, click, clickText, reloadPage, resizeWindow, screenshot, scrollMain, skipWelcome, storeHistoryRecord, storeValue, waitFor, waitForText } from './page.mjs';

const ANALYSIS_MS = 180000;
const SIZES = [[1440, 900], [900, 600]];
const MORE_FIXTURES = join(FIXTURES, '..', 'invoices-more');

const BUYERS = [
  { id: '1-a', name: '朗泽汇科技（北京）有限公司', taxId: '91110108MA01XLJ25M' },
  { id: '2-b', name: '武汉市鹭川物流有限公司', taxId: '914201000344663793' },
];

// In-page helpers: the box of an element, and the box of a range of text.
const BOXES = `
  const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height });
  const boxOf = (element) => box(element.getBoundingClientRect());
  const textBoxOf = (node, start = 0, end = node.textContent.length) => {
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    return box(range.getBoundingClientRect());
  };`;

// The list's parts: its first row, the main area that scrolls it, the
// sticky total, the sideways bar, the scrolling columns, the pinned column
// and the window.
function listBoxes(driver) {
  return driver.executeScript(`${BOXES}
    const list = document.querySelector('[data-invoice-list]');
    const columns = list.querySelector('[data-list-columns]');
    const pinned = list.querySelectorAll('[data-pinned]')[1];
    const bar = list.querySelector('[data-list-scrollbar]');
    const main = document.querySelector('main');
    // The first row drawn: only the rows in sight (and a few beyond) are.
    const first = columns.querySelector('tr[data-row]');
    return {
      window: { width: innerWidth, height: innerHeight },
      firstIndex: Number(first.dataset.row),
      firstRow: boxOf(first),
      firstPinnedRow: boxOf(pinned.querySelector('tr[data-row="' + first.dataset.row + '"]')),
      header: boxOf(list.querySelector('[data-list-head]')),
      total: boxOf(list.querySelector('[data-list-foot]')),
      columns: boxOf(columns),
      pinned: boxOf(pinned),
      bar: { ...boxOf(bar), scrolls: bar.scrollWidth > bar.clientWidth + 1, barHeight: bar.offsetHeight - bar.clientHeight },
      main: { ...boxOf(main), scrollTop: main.scrollTop, scrollHeight: main.scrollHeight, clientHeight: main.clientHeight },
      panel: boxOf(document.querySelector('[data-skipped-panel]')),
      footer: list.querySelector('[data-list-foot]').innerText,
    };`);
}

// Whether a box lies wholly inside the window, from top to bottom.
const inWindowHeight = (b, w) => b.top >= -0.5 && b.bottom <= w.height + 0.5;
const inWindow = (b, w) => inWindowHeight(b, w) && b.left >= -0.5 && b.right <= w.width + 0.5;

async function expandSkipped(driver) {
  const toggle = await waitFor(driver, By.xpath('//button[contains(normalize-space(.), "个文件未被识别")]'));
  if ((await toggle.getText()).includes('展开')) await toggle.click();
  await waitForText(driver, '收起 ▲');
}

describe('the record view at a small and a large window', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-layout-');
  const folder = join(work.path, '报销');
  let app;

  before(async () => {
    const pdfs = [
      ...readdirSync(FIXTURES).filter((n) => n.endsWith('.pdf')).map((n) => join(FIXTURES, n)),
      ...readdirSync(MORE_FIXTURES).filter((n) => n.endsWith('.pdf')).map((n) => join(MORE_FIXTURES, n)),
    ];
    // Three months of the same invoices: a list longer than any window.
    for (const month of ['一月', '二月', '三月']) {
      mkdirSync(join(folder, month), { recursive: true });
      for (const pdf of pdfs) copyFileSync(pdf, join(folder, month, pdf.split('/').at(-1)));
    }
    // Two files that are no readable PDF: no amount, no buyer.
    writeFileSync(join(folder, '扫描件-无文字层.pdf'), 'not a pdf at all');
    writeFileSync(join(folder, '损坏的发票.pdf'), '%PDF-1.4\n%%EOF\n');
    // Fifteen skipped files, some with long names.
    for (let i = 1; i <= 15; i++) {
      const name = i % 3 === 0 ? `第${i}号报销说明-附件材料-请财务部门核对后归档保存-${'长'.repeat(20)}.docx` : `附件${i}.${['txt', 'jpg', 'xlsx'][i % 3]}`;
      writeFileSync(join(folder, name), 'not an invoice');
    }
    app = await launch({ dataHome: home.path, env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ open: folder }) } });
    await storeValue(app.driver, 'tallyvane-buyer-settings', { version: 1, buyers: BUYERS });
    await skipWelcome(app.driver);
  });

  after(async () => {
    await app?.stop();
    home.remove();
    work.remove();
  });

  test('a folder of 47 invoices and 15 other files is analysed against two buyers', async () => {
    const { driver } = app;
    await clickText(driver, '+ 新建分析');
    await click(driver, By.xpath('//div[@role="dialog"]//button[contains(normalize-space(.), "选择文件夹")]'));
    await clickText(driver, '开始分析');
    await waitForText(driver, '金额总计', undefined, ANALYSIS_MS);
    await waitForText(driver, '需要人工核对');
    await waitForText(driver, '匹配购买方：');
    await waitForText(driver, '有 15 个文件未被识别，已跳过');
  });

  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`;

    test(`at ${size} with the skipped files expanded, the first invoice row lies inside the window`, async (t) => {
      const { driver } = app;
      await resizeWindow(driver, width, height);
      await expandSkipped(driver);
      await scrollMain(driver, 0);
      const boxes = await listBoxes(driver);
      await screenshot(driver, `layout-list-${size}`);
      t.diagnostic(`first row ${JSON.stringify(boxes.firstRow)}; skipped panel ${JSON.stringify(boxes.panel)}; total ${JSON.stringify(boxes.total)}`);
      // The row's visible part: the columns box clips it on the right.
      const visible = { ...boxes.firstRow, right: Math.min(boxes.firstRow.right, boxes.columns.right) };
      assert.ok(inWindow(visible, boxes.window), `the first row is out of the window: ${JSON.stringify(boxes)}`);
      assert.ok(visible.bottom <= boxes.total.top + 0.5 && visible.top >= boxes.header.bottom - 0.5,
        `the first row is hidden by the list's header or total: ${JSON.stringify(boxes)}`);
      assert.ok(Math.abs(boxes.firstRow.top - boxes.firstPinnedRow.top) < 0.5 && Math.abs(boxes.firstRow.height - boxes.firstPinnedRow.height) < 0.5,
        `the pinned column does not line up with its row: ${JSON.stringify(boxes)}`);
      assert.equal(boxes.firstIndex, 0);
      assert.match(boxes.footer, /\(47 项\)/);
    });

    test(`at ${size} every invoice can be reached`, async () => {
      const { driver } = app;
      await resizeWindow(driver, width, height);
      await scrollMain(driver, 1);
      const last = await driver.executeScript(`${BOXES}
        const rows = [...document.querySelectorAll('[data-list-columns] tr[data-row]')];
        const footer = document.querySelector('[data-list-foot]').getBoundingClientRect();
        return { last: boxOf(rows.at(-1)), footerTop: footer.top, index: Number(rows.at(-1).dataset.row), height: innerHeight };`);
      await screenshot(driver, `layout-list-end-${size}`);
      assert.equal(last.index, 46);
      assert.ok(last.last.bottom <= last.footerTop + 0.5 && last.last.bottom <= last.height, `the last row is out of sight: ${JSON.stringify(last)}`);
      await scrollMain(driver, 0);
    });

    test(`at ${size} the sideways scroll bar is in sight wherever the list stands, and no column lies under the pinned one`, async (t) => {
      const { driver } = app;
      await resizeWindow(driver, width, height);
      const seen = [];
      for (const [where, fraction] of [['top', 0], ['middle', 0.5], ['bottom', 1]]) {
        await scrollMain(driver, fraction);
        const boxes = await listBoxes(driver);
        seen.push({ where, bar: boxes.bar, main: boxes.main });
        assert.ok(boxes.bar.scrolls, `the list does not scroll sideways at ${size}: ${JSON.stringify(boxes.bar)}`);
        assert.ok(boxes.bar.barHeight > 0, `the bar has no height: ${JSON.stringify(boxes.bar)}`);
        assert.ok(inWindow(boxes.bar, boxes.window), `the bar is out of the window with the list at its ${where}: ${JSON.stringify(boxes)}`);
        assert.ok(boxes.columns.right <= boxes.pinned.left + 0.5, `columns run under the pinned one: ${JSON.stringify(boxes)}`);
      }
      t.diagnostic(JSON.stringify(seen.map((s) => ({ where: s.where, bar: [Math.round(s.bar.top), Math.round(s.bar.bottom)], main: s.main.scrollTop }))));
      // Dragging the bar to its end brings the last column wholly into sight, header, rows and total alike.
      const moved = await driver.executeScript(`${BOXES}
        const bar = document.querySelector('[data-list-scrollbar]');
        bar.scrollLeft = bar.scrollWidth;
        bar.dispatchEvent(new Event('scroll'));
        const list = document.querySelector('[data-invoice-list]');
        const pinned = list.querySelectorAll('[data-pinned]')[1].getBoundingClientRect();
        const header = [...list.querySelectorAll('th')].find((th) => th.textContent.startsWith('来源'));
        const cell = list.querySelector('[data-list-columns] tr[data-row]').lastElementChild;
        const boxesLeft = [...list.querySelectorAll('[data-list-head], [data-list-columns], [data-list-foot]')].map((b) => b.scrollLeft);
        return { pinnedLeft: pinned.left, header: boxOf(header), cell: boxOf(cell), scrollLefts: boxesLeft, bar: bar.scrollLeft };`);
      await screenshot(driver, `layout-list-scrolled-${size}`);
      assert.ok(moved.bar > 0);
      assert.ok(moved.scrollLefts.every((left) => Math.abs(left - moved.bar) < 1), `header, rows and total do not follow the bar: ${JSON.stringify(moved)}`);
      assert.ok(moved.header.right <= moved.pinnedLeft + 0.5 && moved.cell.right <= moved.pinnedLeft + 0.5,
        `来源 stays under the pinned column: ${JSON.stringify(moved)}`);
      // A sideways swipe over the rows moves the bar, the header and the total along.
      const swiped = await driver.executeScript(`
        const list = document.querySelector('[data-invoice-list]');
        const rows = list.querySelector('[data-list-columns]');
        rows.scrollLeft = 0;
        rows.dispatchEvent(new Event('scroll'));
        rows.scrollLeft = 120;
        rows.dispatchEvent(new Event('scroll'));
        return ['[data-list-head]', '[data-list-foot]', '[data-list-scrollbar]'].map((s) => list.querySelector(s).scrollLeft);`);
      assert.deepEqual(swiped, [120, 120, 120]);
      await driver.executeScript(`const bar = document.querySelector('[data-list-scrollbar]'); bar.scrollLeft = 0; bar.dispatchEvent(new Event('scroll'));
        document.querySelector('main').scrollTop = 0;`);
    });
  }

  test('an invoice whose buyer was not read shows 未识别 in both views, not a match', async () => {
    const { driver } = app;
    await resizeWindow(driver, ...SIZES[0]);
    // The file sorts last: its row is drawn once the list is scrolled to its end.
    await scrollMain(driver, 1);
    await waitFor(driver, By.xpath(`//*[@data-list-columns]//tr[contains(., '扫描件-无文字层.pdf')]`));
    const row = await driver.executeScript(`
      const rows = [...document.querySelectorAll('[data-list-columns] tr[data-row]')];
      const row = rows.find((r) => r.textContent.includes('扫描件-无文字层.pdf'));
      const badge = [...row.querySelectorAll('span')].find((s) => s.textContent === '未识别');
      return { badge: badge && { title: badge.title }, text: row.innerText };`);
    assert.deepEqual(row.badge, { title: '购买方未识别，请核对' }, row.text);
    assert.doesNotMatch(row.text, /(^|\s)匹配(\s|$)/);
    await clickText(driver, '分类');
    await clickText(driver, '全部展开');
    await waitFor(driver, By.xpath(`//main//tr[contains(., '扫描件-无文字层.pdf')]`));
    const status = await driver.executeScript(`
      const row = [...document.querySelectorAll('main tr')].find((r) => r.textContent.includes('扫描件-无文字层.pdf'));
      return row.innerText;`);
    assert.match(status, /未识别/);
    assert.doesNotMatch(status, /正常/);
    await screenshot(driver, 'layout-category-unread');
    await clickText(driver, '列表');
  });

  test('the buyer strip joins the names with 、 and no gap before it', async () => {
    const { driver } = app;
    const gap = await driver.executeScript(`${BOXES}
      const label = [...document.querySelectorAll('main span')].find((s) => s.textContent === '匹配购买方：');
      const strip = label.parentElement;
      const walker = document.createTreeWalker(strip, NodeFilter.SHOW_TEXT);
      const texts = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node);
      const comma = texts.find((n) => n.textContent.includes('、'));
      const at = comma.textContent.indexOf('、');
      const before = at > 0 ? textBoxOf(comma, at - 1, at) : textBoxOf(texts[texts.indexOf(comma) - 1], texts[texts.indexOf(comma) - 1].textContent.length - 1);
      const mark = textBoxOf(comma, at, at + 1);
      return { gap: mark.left - before.right, text: strip.innerText };`);
    assert.ok(gap.text.includes(`${BUYERS[0].name}、${BUYERS[1].name}`), gap.text);
    assert.ok(Math.abs(gap.gap) < 1, `a gap of ${gap.gap} px before 、`);
  });

  test('a stored record with long categories and large amounts keeps its cells apart', async () => {
    const { driver } = app;
    const invoice = (n, amount, category) => ({
      file_path: `/票据/大额/${n}.pdf`, file_name: `${n}.pdf`, amount, match_type: '价税合计', error: null, needs_review: false,
      invoice_number: `2532700000208641${String(n).padStart(4, '0')}`, buyer_name: BUYERS[0].name, buyer_tax_id: BUYERS[0].taxId, category,
    });
    const invoices = [
      invoice(1, 2899804.18, '鉴证咨询服务'), invoice(2, 12936434.88, '信息技术服务-软件开发与运维'), invoice(3, 5.5, '餐饮'),
    ];
    // The first invoice twice: its row shows the red 重复 badge right of the amount.
    const twice = { ...invoices[0], file_path: '/票据/大额/副本/1.pdf' };
    const record = {
      id: '1735689600000-large', timestamp: 1735689600000, sourceType: 'folder', sourcePath: '/票据/大额', sourceName: '大额',
      result: {
        root_path: '/票据/大额', grand_total: 15836244.56, total_files: 4, total_success: 4, total_failed: 0, skipped_files: [], total_skipped: 0,
        folders: [{ folder_path: '/票据/大额', folder_name: '大额', total_amount: 15836244.56, file_count: 4, success_count: 4, failed_count: 0, invoices: [...invoices, twice] }],
      },
    };
    await storeHistoryRecord(driver, record);
    await reloadPage(driver);
    await click(driver, By.xpath('//div[@role="button"][contains(normalize-space(.), "大额")]'));
    await waitFor(driver, byText('大额', 'h2'));
    const cells = await driver.executeScript(`${BOXES}
      return [...document.querySelectorAll('[data-list-columns] tr[data-row]')].map((row) => {
        const [, , amountCell, duplicateCell, , , categoryCell] = row.cells;
        const amount = amountCell.querySelector('span');
        const badge = duplicateCell.querySelector('span');
        const category = categoryCell.querySelector('span');
        return { amount: amount.textContent, amountRight: textBoxOf(amount.firstChild).right, badgeLeft: boxOf(badge).left,
          category: category.textContent, title: category.title, lineHeight: parseFloat(getComputedStyle(category).lineHeight),
          height: category.getBoundingClientRect().height, cut: category.scrollWidth > category.clientWidth,
          cellRight: boxOf(categoryCell).right, badgeRight: boxOf(category).right };
      });`);
    await screenshot(driver, 'layout-large-amounts');
    for (const cell of cells) {
      assert.ok(cell.badgeLeft - cell.amountRight >= 8, `${cell.amount} comes within ${cell.badgeLeft - cell.amountRight} px of its badge`);
      assert.ok(cell.height < 2 * cell.lineHeight, `the category ${cell.category} takes more than one line: ${JSON.stringify(cell)}`);
      assert.equal(cell.title, cell.category);
      assert.ok(cell.badgeRight <= cell.cellRight, `the category ${cell.category} runs out of its cell`);
    }
    assert.ok(cells.some((cell) => cell.category === '信息技术服务-软件开发与运维' && cell.cut), 'the long category is not cut with an ellipsis');
    const footer = await driver.executeScript(`return document.querySelector('[data-invoice-list] tfoot').innerText`);
    assert.match(footer, /¥18,736,048\.74/);
  });
});

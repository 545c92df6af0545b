// The program's information flows through its real page: the update check
// against a feed on this machine, skipping an offered version across a
// restart, the change log, the welcome dialog of the first start, and the
// spreadsheet export read back from the written file.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { FIXTURES, launch, scratchDir } from './harness.mjs';
import { readWorkbook } from './workbook.mjs';
import { byText, chooseMenu, click, clickText, pageText, screenshot, storedData, waitFor, waitForText, waitGone } from './page.mjs';

const FEED_PATH = '/software/tallyvane/latest.json';
const CHANGELOG = new URL('../../resources/CHANGELOG.md', import.meta.url);

// A feed that offers `version` (the running one, or a newer one) and counts
// the program's requests for its manifest.
async function startFeed() {
  const feed = { version: '1.6.3', requests: 0, downloads: 0 };
  const server = createServer((request, response) => {
    if (request.url === `/tallyvane-${feed.version}.tar.gz`) {
      feed.downloads += 1;
      response.writeHead(200, { 'content-type': 'application/gzip' }).end(Buffer.alloc(4096, 1));
      return;
    }
    if (request.url !== FEED_PATH) {
      response.writeHead(404).end();
      return;
    }
    feed.requests += 1;
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(JSON.stringify({
      version: feed.version,
      notes: `修复若干问题\n提升识别速度`,
      pub_date: '2026-12-01T08:00:00Z',
      platforms: { 'linux-x86_64': { url: `${feed.base}/tallyvane-${feed.version}.tar.gz`, signature: 'c2lnbmF0dXJl' } },
    }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  feed.base = `http://127.0.0.1:${server.address().port}`;
  feed.url = feed.base + FEED_PATH;
  feed.close = () => new Promise((resolve) => server.close(resolve));
  return feed;
}

const dialog = (label) => By.css(`[role="dialog"][aria-label=${JSON.stringify(label)}]`);
const UPDATE_OFFER = byText('发现新版本');
// The silent check runs 2000 ms after start; this covers it and the fetch.
const SILENT_CHECK_MS = 45000;

// The versions of the change-log file, each with its date, sections and items.
function readChangelog() {
  const versions = [];
  for (const line of readFileSync(CHANGELOG, 'utf8').split('\n')) {
    const version = line.match(/^## \[(.+?)\] - (\S+)/);
    const section = line.match(/^### (.+)/);
    const item = line.match(/^- (.+)/);
    if (version) versions.push({ version: version[1], date: version[2], sections: [] });
    else if (section) versions.at(-1).sections.push({ category: section[1].trim(), items: [] });
    else if (item) versions.at(-1).sections.at(-1).items.push(item[1].trim());
  }
  return versions;
}

// A cell as the reader answers it; a cell left out of the file reads as missing,
// where the export promises an empty text cell.
const cellOf = (cells, index) => cells[index] ?? { type: 'missing', value: null };
const textCell = (value) => ({ type: 'text', value: value ?? '' });
const numberCell = (value) => ({ type: 'number', value });

describe('updates, change log, welcome and export in the real page', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-updates-');
  const savedPath = join(work.path, '发票导出.xlsx');
  const folder = join(work.path, '发票');
  const pdfs = readdirSync(FIXTURES).filter((name) => name.endsWith('.pdf')).slice(0, 4);
  let feed;
  let app;

  const start = () =>
    launch({
      dataHome: home.path,
      env: {
        TALLYVANE_AUTOMATION_UPDATE_FEED: feed.url,
        TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ open: folder, save: savedPath }),
      },
    });
  const restart = async () => {
    await app.stop();
    app = undefined;
    app = await start();
  };

  before(async () => {
    // Two folders of two invoices each: the export lists them folder by folder.
    for (const [index, name] of pdfs.entries()) {
      const sub = join(folder, index < 2 ? '甲' : '乙');
      mkdirSync(sub, { recursive: true });
      copyFileSync(join(FIXTURES, name), join(sub, name));
    }
    feed = await startFeed();
    app = await start();
  });

  after(async () => {
    await app?.stop();
    await feed?.close();
    home.remove();
    work.remove();
  });

  test('the welcome dialog greets the first start and is marked seen when closed', async () => {
    const welcome = await waitFor(app.driver, dialog('欢迎使用Tallyvane'));
    const text = await welcome.getText();
    for (const line of ['一键批量识别，秒级金额统计', '拖拽即用', '智能提取', '重复检测', '购买方校验']) {
      assert.ok(text.includes(line), `the welcome dialog lacks ${line}`);
    }
    await screenshot(app.driver, 'welcome-dialog');
    await clickText(app.driver, '开始使用');
    await waitGone(app.driver, dialog('欢迎使用Tallyvane'));
  });

  test('the forced check from the menu tells that the running version is the newest', async () => {
    const before = feed.requests;
    await chooseMenu(app.driver, '检查更新');
    await waitForText(app.driver, '已是最新版本');
    assert.ok(feed.requests > before, 'the check never reached the feed');
    assert.equal((await app.driver.findElements(UPDATE_OFFER)).length, 0);
  });

  test('the change log dialog lists every entry of the change-log file', async () => {
    const expected = readChangelog();
    assert.ok(expected.length > 0);
    await chooseMenu(app.driver, '更新记录');
    const changelog = await waitFor(app.driver, dialog('更新记录'));
    await app.driver.wait(async () => !(await changelog.getText()).includes('加载中...'), 15000, 'the change log never loaded');
    const text = await changelog.getText();
    for (const entry of expected) {
      assert.ok(text.includes(`v${entry.version}`), `version ${entry.version} missing`);
      assert.ok(text.includes(entry.date), `date ${entry.date} missing`);
      for (const section of entry.sections) {
        assert.ok(text.includes(section.category), `section ${section.category} missing`);
        for (const item of section.items) assert.ok(text.includes(item), `item ${item} missing`);
      }
    }
    await screenshot(app.driver, 'changelog-dialog');
    await clickText(app.driver, '关闭');
    await waitGone(app.driver, dialog('更新记录'));
  });

  test('an analysis exports a workbook that reads back as the record shows', async () => {
    await clickText(app.driver, '+ 新建分析');
    await click(app.driver, By.xpath('//div[@role="dialog"]//button[contains(., "选择文件夹")]'));
    await waitForText(app.driver, '分析完成');
    await clickText(app.driver, '导出 Excel');
    await waitForText(app.driver, '导出成功');

    const [record] = (await storedData(app.driver)).history;
    const invoices = record.result.folders.flatMap((f) => f.invoices.map((invoice) => ({ invoice, folder: f.folder_name })));
    assert.deepEqual(invoices.map((row) => row.invoice.file_name).sort(), [...pdfs].sort());
    assert.equal(new Set(invoices.map((row) => row.folder)).size, 2);

    const { sheets, widths, rows } = readWorkbook(savedPath);
    assert.deepEqual(sheets, ['发票明细']);
    const expectedWidths = [6, 30, 15, 12, 12, 25, 22, 20];
    for (const [index, width] of expectedWidths.entries()) {
      const column = widths.find((w) => w.min <= index + 1 && index + 1 <= w.max);
      assert.equal(column?.width, width, `width of column ${index + 1}`);
    }
    const read = rows.map((cells) => Array.from({ length: 8 }, (_, i) => cellOf(cells, i)));
    assert.deepEqual(
      read[0],
      ['序号', '文件名', '金额', '发票号码', '分类', '购买方名称', '购买方税号', '来源文件夹'].map(textCell),
    );
    const expectedRows = invoices.map(({ invoice, folder }, index) => [
      numberCell(index + 1),
      textCell(invoice.file_name),
      invoice.amount === null ? textCell('') : numberCell(invoice.amount),
      textCell(invoice.invoice_number),
      textCell(invoice.category ?? '其他'),
      textCell(invoice.buyer_name),
      textCell(invoice.buyer_tax_id),
      textCell(folder),
    ]);
    assert.deepEqual(read.slice(1, -1), expectedRows);
    // The total in whole cents, as every money total.
    const sum = invoices.reduce((cents, { invoice }) => cents + Math.round((invoice.amount ?? 0) * 100), 0) / 100;
    assert.deepEqual(read.at(-1), [textCell('合计'), textCell('4 项'), numberCell(sum), ...Array(5).fill(textCell(''))]);
    assert.equal(read.length, invoices.length + 2);
  });

  test('an offered update shows in the dialog, and once skipped a restart does not offer it again', async () => {
    feed.version = '1.7.0';
    await restart();
    await app.driver.wait(
      async () => (await app.driver.findElements(UPDATE_OFFER)).length > 0,
      SILENT_CHECK_MS,
      'the silent check offered no update',
    );
    // The welcome dialog belongs to the first start only.
    assert.equal((await app.driver.findElements(dialog('欢迎使用Tallyvane'))).length, 0, 'the welcome dialog came back');
    const text = await pageText(app.driver);
    assert.ok(text.includes('v1.7.0'));
    assert.ok(text.includes('修复若干问题'));
    await screenshot(app.driver, 'update-dialog');
    await clickText(app.driver, '跳过此版本');
    await waitGone(app.driver, UPDATE_OFFER);

    const requestsBefore = feed.requests;
    await restart();
    await app.driver.wait(async () => feed.requests > requestsBefore, SILENT_CHECK_MS, 'no silent check after the restart');
    // The check's answer is on its way once the feed has replied; give the page time to show it.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal((await app.driver.findElements(UPDATE_OFFER)).length, 0, 'the skipped version was offered again');

    // Asked for from the menu, the skipped version is offered anyway.
    await chooseMenu(app.driver, '检查更新');
    await waitFor(app.driver, UPDATE_OFFER);
    await clickText(app.driver, '稍后提醒');
    await waitGone(app.driver, UPDATE_OFFER);
  });

  test('a downloaded package without a valid signature is refused, and the dialog tells why', async () => {
    await chooseMenu(app.driver, '检查更新');
    await waitFor(app.driver, UPDATE_OFFER);
    await clickText(app.driver, '立即更新');
    await waitFor(app.driver, byText('更新失败'));
    assert.equal(feed.downloads, 1);
    const card = await app.driver.findElement(dialog('软件更新'));
    assert.match(await card.getText(), /更新包签名校验失败/);
    await screenshot(app.driver, 'update-failed-dialog');
    await clickText(app.driver, '关闭');
    await waitGone(app.driver, byText('更新失败'));
    assert.match(await app.driver.getCurrentUrl(), /^app:\/\/localhost\//);
  });
});

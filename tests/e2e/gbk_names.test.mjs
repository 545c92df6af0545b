// Files and folders whose names are not UTF-8, as an older tool unpacks a
// Windows ZIP (GBK names), in the real window: a folder of such a name is
// chosen and analysed, its PDFs show their names decoded, and 打开 hands the
// very file to the system's PDF program (here a stand-in that notes the path
// it was given).
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { FIXTURES, launch, scratchDir } from './harness.mjs';
import { byText, click, clickText, screenshot, skipWelcome, waitFor, waitForText } from './page.mjs';

const ANALYSIS_MS = 120000;
const gbk = (hex) => Buffer.from(hex, 'hex');
// 发票 (the chosen folder), 测试 (a folder in it) and 发票.pdf, in GBK.
const INVOICES = gbk('b7a2c6b1');
const TESTS = gbk('b2e2cad4');
const INVOICE_PDF = Buffer.concat([gbk('b7a2c6b1'), Buffer.from('.pdf')]);

describe('names that are not UTF-8 in the real window', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-gbk-');
  const opened = join(work.path, 'opened');
  // Raw paths: Buffers, as the file system holds them.
  const folder = Buffer.concat([Buffer.from(`${work.path}/`), INVOICES]);
  const nested = Buffer.concat([folder, Buffer.from('/'), TESTS]);
  const pdf = Buffer.concat([nested, Buffer.from('/'), INVOICE_PDF]);
  let app;

  before(async () => {
    mkdirSync(nested, { recursive: true });
    const [first, second] = readdirSync(FIXTURES).filter((name) => name.endsWith('.pdf'));
    copyFileSync(join(FIXTURES, first), pdf);
    copyFileSync(join(FIXTURES, second), Buffer.concat([folder, Buffer.from('/plain.pdf')]));
    // The system's PDF program: a stand-in that writes down the path it gets,
    // whole under its name at once (the test reads it as soon as it is there).
    const program = join(work.path, 'note-path.sh');
    writeFileSync(program, `#!/bin/sh\nprintf '%s' "$1" > '${opened}.part' && mv '${opened}.part' '${opened}'\n`);
    chmodSync(program, 0o755);
    mkdirSync(join(home.path, 'data', 'applications'), { recursive: true });
    mkdirSync(join(home.path, 'config'), { recursive: true });
    writeFileSync(join(home.path, 'data', 'applications', 'note-path.desktop'),
      `[Desktop Entry]\nType=Application\nName=Note path\nExec=${program} %f\nMimeType=application/pdf;\nNoDisplay=true\n`);
    writeFileSync(join(home.path, 'config', 'mimeapps.list'), '[Default Applications]\napplication/pdf=note-path.desktop\n');
    // The folder dialog answers as the host does: with the path's text.
    app = await launch({
      dataHome: home.path,
      env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ open: `${work.path}/发票` }) },
    });
    await skipWelcome(app.driver);
  });

  after(async () => {
    await app?.stop();
    home.remove();
    work.remove();
  });

  test('a folder named in GBK is analysed and its names show decoded', async () => {
    const { driver } = app;
    await clickText(driver, '+ 新建分析');
    await click(driver, By.xpath('//div[@role="dialog"]//button[contains(normalize-space(.), "选择文件夹")]'));
    await waitForText(driver, '金额总计', undefined, ANALYSIS_MS);
    await waitFor(driver, byText('发票', 'h2'));
    const rows = await driver.executeScript(`
      return [...document.querySelectorAll('[data-list-columns] tr[data-row]')].map((tr) => [...tr.cells].map((td) => td.innerText.trim()));`);
    await screenshot(driver, 'gbk-names');
    const names = rows.map((cells) => [cells[1], cells.at(-1)]);
    assert.deepEqual(names.sort(), [['plain.pdf', '发票'], ['发票.pdf', '测试']]);
    assert.doesNotMatch(JSON.stringify(rows), /\uFFFD/);
  });

  test('打开 hands the very file to the PDF program', async () => {
    const { driver } = app;
    const index = await driver.executeScript(`
      return [...document.querySelectorAll('[data-list-columns] tr[data-row]')].find((tr) => tr.innerText.includes('发票.pdf')).dataset.row;`);
    await click(driver, By.css(`[data-pinned] tr[data-row="${index}"] button`));
    await driver.wait(() => existsSync(opened), 15000, 'the PDF program was never started');
    assert.deepEqual(readFileSync(opened), pdf);
  });
});

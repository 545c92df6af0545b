// The page's local storage in the real web view: a stored history the page
// cannot read (here one of version 2, as a newer release would write) is
// kept under its backup key through a reload, an analysis and a restart; and
// a storage that cannot be written (its database file made immutable, or the
// web view's data folder read-only) is told at start. WebKitGTK takes such a
// write without an exception and puts the old value back a few milliseconds
// later; the page reads the value back to find out.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { FIXTURES, launch, scratchDir } from './harness.mjs';
import { byText, click, clickText, pageText, reloadPage, screenshot, skipWelcome, waitFor, waitForText, waitGone } from './page.mjs';

const HISTORY = 'tallyvane-history';
const UNREADABLE = '历史记录无法读取，已另存备份';
const SAVE_FAILED = '历史记录保存失败，重启后本次结果将丢失';
const ANALYSIS_MS = 120000;

// The web view's data folder of a data home (XDG_DATA_HOME/<identifier>/webview).
const webviewDir = (home) => join(home, 'data', 'cn.quorvel.tallyvane', 'webview');

// Root writes through permissions, so for root the paths are made immutable;
// for anyone else their write permissions are taken away.
const ROOT = process.getuid?.() === 0;
// Each path is noted in `locked` as soon as it is made unwritable, so that
// the end of the suite can undo it whatever fails between.
function makeUnwritable(paths, locked) {
  for (const path of paths) {
    if (ROOT) execFileSync('chattr', ['+i', path]);
    else chmodSync(path, statSync(path).isDirectory() ? 0o555 : 0o444);
    locked.push(path);
  }
}
function makeWritable(paths) {
  for (const path of [...paths].reverse()) {
    if (!existsSync(path)) continue;
    if (ROOT) execFileSync('chattr', ['-i', path]);
    else chmodSync(path, statSync(path).isDirectory() ? 0o755 : 0o644);
  }
}

// Every file of the web view's local storage (the database and its journal
// files), once the ended program's web processes have left them alone: the
// same list twice, a second apart.
async function storageFiles(home) {
  const folder = join(webviewDir(home), 'localstorage');
  const list = () => readdirSync(folder).sort().join('\n');
  let before = list();
  for (let i = 0; i < 20; i++) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const now = list();
    if (now === before) break;
    before = now;
  }
  return readdirSync(folder).map((name) => join(folder, name)).filter((path) => statSync(path).isFile());
}

const storedKeys = (driver) => driver.executeScript('return Object.keys(localStorage).sort()');
const stored = (driver, key) => driver.executeScript('return localStorage.getItem(arguments[0])', key);

async function analyse(driver) {
  await clickText(driver, '+ 新建分析');
  await click(driver, By.xpath('//div[@role="dialog"]//button[contains(normalize-space(.), "选择文件夹")]'));
  await waitForText(driver, '分析完成', undefined, ANALYSIS_MS);
}

describe('the page storage in the real window', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-storage-');
  const folder = join(work.path, '三月');
  const locked = [];
  let app;

  // What a newer release might have written: version 2, with a field this one does not know.
  const newer = JSON.stringify({
    version: 2,
    records: [{ id: '1767225600000-newer', timestamp: 1767225600000, sourceType: 'folder', sourcePath: '/票/新', sourceName: '新版本的记录', result: {}, tags: ['未来'] }],
  });

  const start = async () => {
    app = await launch({ dataHome: home.path, env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ open: folder }) } });
    await waitFor(app.driver, By.css('[aria-label="菜单"]'));
  };
  const stop = async () => {
    await app?.stop();
    app = undefined;
  };

  before(async () => {
    mkdirSync(folder, { recursive: true });
    for (const name of readdirSync(FIXTURES).filter((n) => n.endsWith('.pdf')).slice(0, 3)) {
      copyFileSync(join(FIXTURES, name), join(folder, name));
    }
    await start();
    await skipWelcome(app.driver);
  });

  after(async () => {
    await stop();
    makeWritable(locked);
    home.remove();
    work.remove();
  });

  test('a history of version 2 is copied to its backup key and told once', async () => {
    const { driver } = app;
    await driver.executeScript('localStorage.setItem(arguments[0], arguments[1])', HISTORY, newer);
    await reloadPage(driver);
    await waitForText(driver, UNREADABLE);
    await screenshot(driver, 'storage-unreadable-history');
    const backups = (await storedKeys(driver)).filter((key) => key.startsWith(`${HISTORY}.unreadable-`));
    assert.equal(backups.length, 1, JSON.stringify(await storedKeys(driver)));
    assert.match(backups[0], /^tallyvane-history\.unreadable-\d{13}$/);
    assert.equal(await stored(driver, backups[0]), newer);
    // Loading wrote nothing to the key itself.
    assert.equal(await stored(driver, HISTORY), newer);
    assert.match(await pageText(driver), /暂无历史记录/);
  });

  test('a second start without a save makes no second copy and says nothing', async () => {
    const { driver } = app;
    await waitGone(driver, byText(UNREADABLE), 'the first toast stays');
    await reloadPage(driver);
    await driver.sleep(2000);
    assert.doesNotMatch(await pageText(driver), new RegExp(UNREADABLE));
    const backups = (await storedKeys(driver)).filter((key) => key.startsWith(`${HISTORY}.unreadable-`));
    assert.equal(backups.length, 1);
  });

  test('an analysis then stores a history of version 1 and leaves the backup as it was, through a restart', async () => {
    await analyse(app.driver);
    const written = JSON.parse(await stored(app.driver, HISTORY));
    assert.equal(written.version, 1);
    assert.deepEqual(written.records.map((r) => r.sourceName), ['三月']);
    await stop();
    await start();
    const { driver } = app;
    await waitFor(driver, byText('三月', 'h2'));
    await driver.sleep(2000);
    const backups = (await storedKeys(driver)).filter((key) => key.startsWith(`${HISTORY}.unreadable-`));
    assert.equal(backups.length, 1);
    assert.equal(await stored(driver, backups[0]), newer);
    assert.equal(JSON.parse(await stored(driver, HISTORY)).records.length, 1);
    assert.doesNotMatch(await pageText(driver), new RegExp(`${UNREADABLE}|${SAVE_FAILED}`));
  });

  test('with the storage file made immutable, the saved history shows and the user is told at start', async () => {
    await stop();
    const files = await storageFiles(home.path);
    assert.ok(files.some((path) => path.endsWith('.localstorage')), JSON.stringify(files));
    makeUnwritable(files, locked);
    await start();
    const { driver } = app;
    await waitForText(driver, SAVE_FAILED);
    // The web view still reads the file: the saved record is shown.
    await waitFor(driver, byText('三月', 'h2'));
    await screenshot(driver, 'storage-immutable-file');

    // A run goes on in memory and is not told a second time.
    await waitGone(driver, byText(SAVE_FAILED), 'the start toast stays');
    await analyse(driver);
    await driver.sleep(1500);
    assert.doesNotMatch(await pageText(driver), new RegExp(SAVE_FAILED));
    const items = await driver.findElements(By.xpath('//div[@role="button"][contains(normalize-space(.), "三月")]'));
    assert.equal(items.length, 2);

    // As told: after a restart the new result is gone, the old one is still there.
    await stop();
    makeWritable(files);
    locked.length = 0;
    await start();
    await waitFor(app.driver, byText('三月', 'h2'));
    assert.equal(JSON.parse(await stored(app.driver, HISTORY)).records.length, 1);
  });

  test('with the web view data folder read-only from the first start, the user is told at start', async () => {
    await stop();
    const fresh = scratchDir();
    const folderPath = webviewDir(fresh.path);
    mkdirSync(folderPath, { recursive: true });
    makeUnwritable([folderPath], locked);
    let other;
    try {
      other = await launch({ dataHome: fresh.path, env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ open: folder }) } });
      await waitForText(other.driver, SAVE_FAILED);
      await screenshot(other.driver, 'storage-read-only-folder');
      // Nothing was stored; the page still works from memory.
      assert.deepEqual(readdirSync(folderPath), []);
    } finally {
      await other?.stop();
      makeWritable([folderPath]);
      locked.length = 0;
      fresh.remove();
    }
  });
});

// The page's records in the program's own store, in the real window: what
// an earlier version left in the web view's local storage (written here by
// the real WebKitGTK) is copied at the first start of this version and the
// local storage keeps it; an unreadable history of another version is kept
// aside and told once, and new analyses are saved beside it; a store that
// takes no writes is told at start, and at each change, while the stored
// history shows; a
// second start brings the running window to the front instead of opening
// another.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { BINARY, FIXTURES, launch, launchChoosing, scratchDir } from './harness.mjs';
import { analyse, byText, chooseMenu, closeDialog, historyNames, pageText, screenshot, waitFor, waitForText, waitGone } from './page.mjs';

const UNREADABLE = '历史记录无法读取，已另存备份';
const SAVE_FAILED = '历史记录保存失败，重启后本次结果将丢失';
const X_WINDOWS = process.env.TALLYVANE_X_WINDOWS;

const programDir = (home) => join(home, 'data', 'cn.quorvel.tallyvane');
const storeFile = (home) => join(programDir(home), 'tallyvane.db');

// A record as the earlier version stored it: one folder of one invoice.
function earlierRecord(id, name, amount) {
  const path = `/票据/${name}`;
  const invoice = {
    file_path: `${path}/发票.pdf`, file_name: '发票.pdf', amount, match_type: '价税合计', error: null, needs_review: false,
    invoice_number: id.slice(-8), buyer_name: '甲公司', buyer_tax_id: '91110108MA01ABCD2X', category: '餐饮服务',
  };
  return {
    id, timestamp: Number(id.split('-')[0]), sourceType: 'folder', sourcePath: path, sourceName: name,
    result: {
      root_path: path, grand_total: amount, total_files: 1, total_success: 1, total_failed: 0, skipped_files: [], total_skipped: 0,
      folders: [{ folder_path: path, folder_name: name, total_amount: amount, file_count: 1, success_count: 1, failed_count: 0, invoices: [invoice] }],
    },
  };
}

// Starts the program once to let its web view write `items` into the local
// storage as an earlier version would have, then removes the store that
// start made, so that the next start is this version's first.
async function leaveEarlierRecords(home, items) {
  const earlier = await launch({ dataHome: home.path });
  try {
    await waitFor(earlier.driver, By.css('[aria-label="菜单"]'));
    await earlier.driver.executeScript(
      `for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);`,
      items,
    );
    // WebKit writes local storage to its database a moment later.
    await earlier.driver.sleep(2000);
  } finally {
    await earlier.stop();
  }
  rmSync(storeFile(home.path));
}

const storedItems = (driver, keys) =>
  driver.executeScript(`return Object.fromEntries(arguments[0].map((key) => [key, localStorage.getItem(key)]))`, keys);

describe('the page store in the real window', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-storage-');
  const folder = join(work.path, '三月');
  const locked = [];
  let app;

  const stop = async () => {
    await app?.stop();
    app = undefined;
  };

  // Root writes through permissions, so for root the store is made
  // immutable; for anyone else it is made read-only. Each is undone at the end.
  const ROOT = process.getuid?.() === 0;
  const lockStore = (path) => {
    if (ROOT) execFileSync('chattr', ['+i', path]);
    else chmodSync(path, 0o400);
    locked.push(path);
  };
  const unlockStore = () => {
    for (const path of locked.splice(0)) {
      if (!existsSync(path)) continue;
      if (ROOT) execFileSync('chattr', ['-i', path]);
      else chmodSync(path, 0o600);
    }
  };

  const earlier = {
    'tallyvane-history': JSON.stringify({
      version: 1,
      records: [earlierRecord('1767312000000-feb', '二月', 300), earlierRecord('1767225600000-jan', '一月', 100)],
    }),
    'tallyvane-buyer-settings': JSON.stringify({ version: 1, buyers: [{ id: 'b1', name: '甲公司', taxId: '91110108MA01ABCD2X' }] }),
    'tallyvane-onboarding': JSON.stringify({ version: 1, hasSeenWelcome: true }),
    'tallyvane-buyer-settings.unreadable-1767225600000': '{"version":2}',
  };

  before(async () => {
    mkdirSync(folder, { recursive: true });
    for (const name of readdirSync(FIXTURES).filter((n) => n.endsWith('.pdf')).slice(0, 3)) {
      copyFileSync(join(FIXTURES, name), join(folder, name));
    }
  });

  after(async () => {
    await stop();
    unlockStore();
    home.remove();
    work.remove();
  });

  test("an earlier version's records are copied at the first start, and its local storage keeps them", async () => {
    await leaveEarlierRecords(home, earlier);
    app = await launchChoosing(home.path, folder);
    const { driver } = app;
    await waitFor(driver, byText('二月', 'h2'));
    assert.deepEqual(await historyNames(driver), ['二月', '一月']);
    // The welcome was seen with the earlier version; the buyer was set there.
    assert.equal((await driver.findElements(By.css('[role="dialog"]'))).length, 0);
    await chooseMenu(driver, '购买方设置');
    await waitFor(driver, byText('甲公司'));
    await screenshot(driver, 'storage-copied');
    await closeDialog(driver, '购买方设置');
    assert.doesNotMatch(await pageText(driver), new RegExp(`${UNREADABLE}|${SAVE_FAILED}`));
    assert.deepEqual(await storedItems(driver, Object.keys(earlier)), earlier);
    assert.equal(statSync(storeFile(home.path)).mode & 0o777, 0o600);

    // The next start finds the records in the store, and a new analysis beside them.
    await analyse(driver, { buyers: true });
    await stop();
    app = await launchChoosing(home.path, folder);
    await waitFor(app.driver, byText('三月', 'h2'));
    assert.deepEqual(await historyNames(app.driver), ['三月', '二月', '一月']);
  });

  test('with the store file unwritable, the stored history shows and the user is told at start', async () => {
    await stop();
    lockStore(storeFile(home.path));
    app = await launchChoosing(home.path, folder);
    const { driver } = app;
    await waitForText(driver, SAVE_FAILED);
    await waitFor(driver, byText('三月', 'h2'));
    await screenshot(driver, 'storage-unwritable');

    // A run goes on in memory, and each change it cannot save is told.
    await waitGone(driver, byText(SAVE_FAILED), 'the start toast stays');
    await analyse(driver, { buyers: true });
    await waitForText(driver, SAVE_FAILED, 'the refused save of the analysis is not told');
    assert.deepEqual(await historyNames(driver), ['三月', '三月', '二月', '一月']);

    // As told: after a restart the new result is gone, every stored one is still there.
    await stop();
    unlockStore();
    app = await launchChoosing(home.path, folder);
    await waitFor(app.driver, byText('三月', 'h2'));
    assert.deepEqual(await historyNames(app.driver), ['三月', '二月', '一月']);
  });

  test('a second start brings the running window to the front and opens no other', async () => {
    const { driver } = app;
    execFileSync(X_WINDOWS, ['unfocus']);
    await driver.wait(async () => !(await driver.executeScript('return document.hasFocus()')), 5000, 'the window keeps the focus');
    const second = spawn(BINARY, [], {
      env: { ...process.env, XDG_DATA_HOME: join(home.path, 'data'), XDG_CACHE_HOME: join(home.path, 'cache'), NO_COLOR: '1' },
      stdio: 'ignore',
    });
    const code = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the second start did not end')), 20000);
      second.on('exit', (exitCode) => {
        clearTimeout(timer);
        resolve(exitCode);
      });
    });
    assert.equal(code, 0);
    await driver.wait(async () => driver.executeScript('return document.hasFocus()'), 5000, 'the first window did not come to the front');
    assert.equal(execFileSync(X_WINDOWS, ['count', 'Tallyvane'], { encoding: 'utf8' }).trim(), '1');
  });
});

describe('an unreadable history of another version, in the real window', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-storage-');
  const folder = join(work.path, '四月');
  let app;

  after(async () => {
    await app?.stop();
    home.remove();
    work.remove();
  });

  test('is kept aside and told once; new analyses are saved and shown after a restart', async () => {
    mkdirSync(folder, { recursive: true });
    const [pdf] = readdirSync(FIXTURES).filter((n) => n.endsWith('.pdf'));
    copyFileSync(join(FIXTURES, pdf), join(folder, pdf));
    // More than half of the web view's 5 MB quota: the earlier version had no room left to back it up.
    const newer = JSON.stringify({
      version: 2,
      records: Array.from({ length: 60 }, (_, i) => ({ id: `${i}`, tags: ['未来'], invoices: 'x'.repeat(25000) })),
    });
    assert.ok(newer.length > 1.25 * 1024 * 1024, 'over half the quota in UTF-16');
    await leaveEarlierRecords(home, { 'tallyvane-history': newer, 'tallyvane-onboarding': '{"version":1,"hasSeenWelcome":true}' });

    app = await launchChoosing(home.path, folder);
    await waitForText(app.driver, UNREADABLE);
    await screenshot(app.driver, 'storage-unreadable-history');
    assert.match(await pageText(app.driver), /暂无历史记录/);
    await analyse(app.driver);
    await app.stop();

    app = await launchChoosing(home.path, folder);
    await waitFor(app.driver, byText('四月', 'h2'));
    await app.driver.sleep(1000);
    assert.doesNotMatch(await pageText(app.driver), new RegExp(`${UNREADABLE}|${SAVE_FAILED}`));
    assert.deepEqual(await historyNames(app.driver), ['四月']);
  });
});

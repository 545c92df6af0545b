// The page's store when it cannot be used as it stands, in the real window:
// another process holding it locked through two analyses (each refused
// save told), at start (the page waits, then shows the history) and as the
// program is ended (the waiting save is written once the lock ends); a
// store restored from a dump, one of a later version, a folder in its
// place and a damaged one: what the page tells, and what is on disk after
// a restart.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, openSync, closeSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ended, FIXTURES, launchChoosing, programPid, scratchDir, waitUntil } from './harness.mjs';
import { analyse, byText, clickText, historyNames, pageText, screenshot, skipWelcome, waitFor, waitForText, waitGone } from './page.mjs';

const HOLD_STORE_LOCK = process.env.TALLYVANE_HOLD_STORE_LOCK;
const SAVE_FAILED = '历史记录保存失败，重启后本次结果将丢失';
const UNREADABLE = '历史记录无法读取';
const MOVED_ASIDE = '历史记录无法读取，已另存备份';

// Holds the store locked from another process until released.
async function holdLock(path) {
  const holder = spawn(HOLD_STORE_LOCK, [path], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('exit', (code) => reject(new Error(`hold_store_lock ended with ${code}`)));
  });
  return {
    release: async () => {
      holder.stdin.end();
      if (holder.exitCode === null) await new Promise((resolve) => holder.once('exit', resolve));
    },
  };
}

// Writes PRAGMA user_version into the store's header (a big-endian number at offset 60).
function setUserVersion(path, version) {
  const header = Buffer.alloc(4);
  header.writeUInt32BE(version, 0);
  const fd = openSync(path, 'r+');
  try {
    writeSync(fd, header, 0, 4, 60);
  } finally {
    closeSync(fd);
  }
}

const userVersion = (path) => readFileSync(path).readUInt32BE(60);

describe('a store the program cannot use as it stands, in the real window', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-storage-');
  const folder = join(work.path, '三月');
  const store = join(home.path, 'data', 'cn.quorvel.tallyvane', 'tallyvane.db');
  let app;
  let lock;

  const start = async () => {
    app = await launchChoosing(home.path, folder);
    return app.driver;
  };
  // A program ended by a signal has no session left to quit.
  const stop = async () => {
    await app?.stop().catch(() => {});
    app = undefined;
  };
  // The history as a restart shows it.
  const namesAfterRestart = async () => {
    await stop();
    const driver = await start();
    await waitFor(driver, byText('三月', 'h2'));
    return historyNames(driver);
  };

  before(async () => {
    mkdirSync(folder, { recursive: true });
    const [pdf] = readdirSync(FIXTURES).filter((n) => n.endsWith('.pdf'));
    copyFileSync(join(FIXTURES, pdf), join(folder, pdf));
    const driver = await start();
    await skipWelcome(driver);
    await analyse(driver);
  });

  after(async () => {
    await lock?.release();
    await stop();
    home.remove();
    work.remove();
  });

  test('held through two analyses: each refused save is told, and neither record is there after a restart', async () => {
    const { driver } = app;
    lock = await holdLock(store);
    await analyse(driver);
    await waitForText(driver, SAVE_FAILED);
    await waitGone(driver, byText(SAVE_FAILED), 'the toast stays');
    await analyse(driver);
    await waitForText(driver, SAVE_FAILED, 'the second refused save is not told');
    await screenshot(driver, 'storage-locked-second-save');
    assert.deepEqual(await historyNames(driver), ['三月', '三月', '三月']);
    await lock.release();
    assert.deepEqual(await namesAfterRestart(), ['三月']);
  });

  test('held at start: the page waits for the lock, then shows the history, and saves go on', async () => {
    await stop();
    lock = await holdLock(store);
    const driver = await start();
    await driver.sleep(3000);
    assert.equal((await driver.findElements(byText('三月', 'h2'))).length, 0, 'shown while the store was locked');
    assert.doesNotMatch(await pageText(driver), /暂无历史记录/);
    await lock.release();
    await waitFor(driver, byText('三月', 'h2'));
    assert.doesNotMatch(await pageText(driver), new RegExp(`${UNREADABLE}|${SAVE_FAILED}`));
    await analyse(driver);
    assert.deepEqual(await namesAfterRestart(), ['三月', '三月']);
  });

  test('ended while a save waits on the lock: the program writes it once the lock ends', async () => {
    const { driver } = app;
    lock = await holdLock(store);
    await analyse(driver);
    const pid = programPid(app.driverPid);
    assert.ok(pid, 'the program runs');
    process.kill(pid, 'SIGTERM');
    // Past the five seconds a save waits for a lock while the program runs.
    await new Promise((resolve) => setTimeout(resolve, 8000));
    assert.ok(!ended(pid), 'the program ended before the lock did');
    await lock.release();
    await waitUntil(() => ended(pid), 'the program to end');
    assert.deepEqual(await namesAfterRestart(), ['三月', '三月', '三月']);
  });

  test('restored from a dump (user_version 0): read as this version, and saves go on', async () => {
    await stop();
    setUserVersion(store, 0);
    const driver = await start();
    await waitFor(driver, byText('三月', 'h2'));
    await analyse(driver);
    assert.doesNotMatch(await pageText(driver), new RegExp(`${UNREADABLE}|${SAVE_FAILED}`));
    assert.deepEqual(await namesAfterRestart(), ['三月', '三月', '三月', '三月']);
    assert.equal(userVersion(store), 1);
  });

  // Each case leaves the store as it found it.
  for (const { what, make, undo, reason } of [
    {
      what: 'of a later version',
      make: () => setUserVersion(store, 2),
      undo: () => setUserVersion(store, 1),
      reason: '数据库由较新版本的程序写入',
    },
    {
      what: 'a folder in its place',
      make: () => {
        renameSync(store, `${store}.kept`);
        mkdirSync(store);
      },
      undo: () => {
        rmSync(store, { recursive: true });
        renameSync(`${store}.kept`, store);
      },
      reason: '不是普通文件',
    },
  ]) {
    test(`${what}: told why, no history shown, each refused save told, left as it stood`, async () => {
      await stop();
      make();
      try {
        const before = statSync(store).isFile() ? readFileSync(store) : null;
        const driver = await start();
        await waitForText(driver, `${UNREADABLE}：`);
        assert.match(await pageText(driver), new RegExp(reason));
        assert.match(await pageText(driver), /暂无历史记录/);
        await screenshot(driver, `storage-unreadable-${before ? 'later-version' : 'folder'}`);
        // The welcome was marked seen in the store that cannot be read.
        await clickText(driver, '开始使用');
        await analyse(driver);
        await waitForText(driver, SAVE_FAILED);
        await stop();
        if (before) assert.deepEqual(readFileSync(store), before);
        else assert.ok(statSync(store).isDirectory());
      } finally {
        await stop();
        undo();
      }
    });
  }

  test('damaged: moved aside unchanged with its journal, told, and a new store takes the saves', async () => {
    await stop();
    const damaged = Buffer.from('这不是数据库'.repeat(500));
    writeFileSync(store, damaged);
    writeFileSync(`${store}-journal`, 'journal');
    const driver = await start();
    await waitForText(driver, MOVED_ASIDE);
    assert.match(await pageText(driver), /暂无历史记录/);
    await screenshot(driver, 'storage-damaged-moved-aside');
    // A new store: the welcome of a first start.
    await clickText(driver, '开始使用');
    await analyse(driver);
    assert.deepEqual(await namesAfterRestart(), ['三月']);
    assert.doesNotMatch(await pageText(app.driver), new RegExp(`${UNREADABLE}|${SAVE_FAILED}`));
    const folderNames = readdirSync(join(store, '..'));
    const kept = folderNames.filter((name) => /^tallyvane\.db\.unreadable-\d+$/.test(name));
    assert.equal(kept.length, 1, folderNames.join(' '));
    assert.deepEqual(readFileSync(join(store, '..', kept[0])), damaged);
    assert.equal(readFileSync(join(store, '..', `${kept[0]}-journal`), 'utf8'), 'journal');
  });
});

// Quitting while an archive unpacks: closing the window, SIGTERM and SIGINT
// stop the unpack and leave no temporary folder behind; the folder of a
// program killed with SIGKILL is removed when the program starts next.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { crc32, deflateRawSync } from 'node:zlib';
import { ended, launch, programPid, scratchDir, waitUntil } from './harness.mjs';

// A ZIP of `count` entries of `kibibytes` KiB of zeros each, deflated.
function writeZerosZip(path, count, kibibytes) {
  const zeros = Buffer.alloc(kibibytes * 1024);
  const data = deflateRawSync(zeros);
  const crc = crc32(zeros);
  const size = zeros.length;
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (let i = 0; i < count; i++) {
    const name = Buffer.from(`${i % 100}/zeros-${i}.bin`);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(8, 8);
    local.writeUInt16LE(0x21, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(size, 22);
    local.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt16LE(0x21, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(size, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, data);
    centrals.push(central, name);
    offset += local.length + name.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(count, 8);
  end.writeUInt16LE(count, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  writeFileSync(path, Buffer.concat([...locals, directory, end]));
}

// The temporary folders of the program in `parent` (their lock files aside).
const tempFolders = (parent) => (existsSync(parent) ? readdirSync(parent).filter((name) => /^\.tmp\w{6}$/.test(name)) : []);

// The number of files unpacked so far into the temporary folders.
function unpackedFiles(parent) {
  let count = 0;
  for (const folder of tempFolders(parent)) {
    try {
      for (const sub of readdirSync(join(parent, folder))) count += readdirSync(join(parent, folder, sub)).length;
    } catch {
      // changing meanwhile
    }
  }
  return count;
}

describe('quitting while an archive unpacks', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-work-');
  // 30000 files in 100 folders, 480 MiB unpacked from about 4 MiB: below
  // the bound (512 MiB at least), and several seconds of work to quit in
  // the middle of.
  const zip = join(work.path, 'zeros.zip');
  writeZerosZip(zip, 30000, 16);
  after(() => {
    home.remove();
    work.remove();
  });

  // Starts the program on its own temporary directory and an unpack in it.
  async function startUnpacking(tmp) {
    const app = await launch({ dataHome: home.path, env: { TMPDIR: tmp } });
    const pid = programPid(app.driverPid);
    assert.ok(pid, 'the program runs as the driver service\'s child');
    await app.driver.executeScript(`window.__TALLYVANE_HOST__.invoke('analyze_zip', { zipPath: arguments[0] });`, zip);
    const parent = join(tmp, `tallyvane-${process.getuid()}`);
    await waitUntil(() => unpackedFiles(parent) >= 3000, 'the unpack to get going');
    return { app, pid, parent };
  }

  const ways = [
    ['closing the window', (app) => app.driver.close()],
    ['SIGTERM', (app, pid) => process.kill(pid, 'SIGTERM')],
    ['SIGINT', (app, pid) => process.kill(pid, 'SIGINT')],
  ];
  for (const [label, quit] of ways) {
    test(`${label} leaves no temporary folder`, async () => {
      const tmp = scratchDir('tallyvane-e2e-tmp-');
      let app;
      try {
        const started = await startUnpacking(tmp.path);
        app = started.app;
        await quit(app, started.pid);
        await waitUntil(() => ended(started.pid), 'the program to end');
        assert.deepEqual(readdirSync(started.parent), []);
      } finally {
        await app?.stop().catch(() => {});
        tmp.remove();
      }
    });
  }

  test('the folder of a killed program goes at the next start, and nothing else does', async () => {
    const tmp = scratchDir('tallyvane-e2e-tmp-');
    let first;
    let second;
    try {
      const started = await startUnpacking(tmp.path);
      first = started.app;
      const foreign = join(started.parent, 'notes.txt');
      writeFileSync(foreign, 'not the program\'s');
      process.kill(started.pid, 'SIGKILL');
      await waitUntil(() => ended(started.pid), 'the program to end');
      const left = tempFolders(started.parent);
      assert.equal(left.length, 1, 'SIGKILL leaves the folder');

      second = await launch({ dataHome: home.path, env: { TMPDIR: tmp.path } });
      assert.deepEqual(tempFolders(started.parent), []);
      assert.deepEqual(readdirSync(started.parent), ['notes.txt']);
    } finally {
      await first?.stop().catch(() => {});
      await second?.stop().catch(() => {});
      tmp.remove();
    }
  });
});

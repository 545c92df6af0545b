// One window per data folder, in the real window: while the running window
// is stopped (SIGSTOP) and answers nothing, a later start opens neither a
// window of the program nor its store; it tells the user so in a dialog of
// its own and ends when the user closes it. Once the running window goes
// on, a later start brings it to the front again.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { BINARY, PRESS_KEY, launch, processes, programPid, scratchDir, waitUntil } from './harness.mjs';
import { screenshotScreen, waitFor } from './page.mjs';

const X_WINDOWS = process.env.TALLYVANE_X_WINDOWS;

// The shown top-level windows titled Tallyvane: the program's, its dialogs.
const shownWindows = () => Number(execFileSync(X_WINDOWS, ['count', 'Tallyvane'], { encoding: 'utf8' }).trim());

// What the files open in process `pid` are.
function openFiles(pid) {
  const folder = `/proc/${pid}/fd`;
  return readdirSync(folder).map((fd) => {
    try {
      return readlinkSync(join(folder, fd));
    } catch {
      return ''; // closed meanwhile
    }
  });
}

// Starts the program as a user would, on the data folder of `home`: the
// process, whether it has ended, and the promise of its status and output.
function startAgain(home) {
  const child = spawn(BINARY, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      NO_COLOR: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const start = { child, ended: false };
  start.exited = new Promise((resolve) =>
    child.on('close', (code) => {
      start.ended = true;
      resolve({ code, output });
    }),
  );
  return start;
}

describe('a later start while the running window does not answer', () => {
  const home = scratchDir();
  let app;
  let stopped;
  let later;

  after(async () => {
    if (later && !later.ended) later.child.kill('SIGKILL');
    if (stopped) process.kill(stopped, 'SIGCONT');
    await app?.stop();
    home.remove();
  });

  test('says so in a dialog of its own, opens no window or store, ends with the dialog', { timeout: 300000 }, async () => {
    app = await launch({ dataHome: home.path });
    await waitFor(app.driver, By.css('[aria-label="菜单"]'));
    assert.equal(shownWindows(), 1);
    stopped = programPid(app.driverPid);
    process.kill(stopped, 'SIGSTOP');
    await waitUntil(() => processes().find((entry) => entry.pid === stopped)?.state === 'T', 'the window to stop');

    later = startAgain(home.path);
    // Its patience runs out first: a generous bound for a loaded machine.
    await waitUntil(() => later.ended || shownWindows() === 2, 'the dialog', 120000, 100);
    assert.equal(later.ended, false, 'the later start ended without telling');
    await screenshotScreen(app.driver, 'one-window-not-answering');
    // A window of its own, nothing of the program's: no web view, no store.
    assert.deepEqual(processes().filter((entry) => entry.ppid === later.child.pid), []);
    assert.deepEqual(openFiles(later.child.pid).filter((file) => file.includes('tallyvane.db')), []);

    // Escape reaches the dialog once it has the focus; before that it is harmless.
    for (const start = Date.now(); !later.ended; ) {
      assert.ok(Date.now() - start < 30000, 'the later start did not end with its dialog');
      execFileSync(PRESS_KEY, ['Escape']);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const { code, output } = await later.exited;
    assert.equal(code, 1);
    assert.match(output, /没有回应/);
    assert.equal(shownWindows(), 1);

    process.kill(stopped, 'SIGCONT');
    stopped = undefined;
    later = startAgain(home.path);
    assert.equal((await later.exited).code, 0);
    assert.equal(shownWindows(), 1);
  });
});

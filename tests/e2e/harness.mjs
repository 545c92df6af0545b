// Starts the real program under WebKitWebDriver and talks to it through the
// page's bridge (window.__TALLYVANE_HOST__).
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder } from 'selenium-webdriver';

export const BINARY = process.env.TALLYVANE_BIN;
export const FIXTURES = process.env.TALLYVANE_FIXTURES;
export const DRAG_FILES = process.env.TALLYVANE_DRAG_FILES;
export const PRESS_KEY = process.env.TALLYVANE_PRESS_KEY;
export const OUTPUT = process.env.TALLYVANE_E2E_OUT ?? join(tmpdir(), 'tallyvane-e2e');

if (!BINARY) throw new Error('TALLYVANE_BIN must name the tallyvane program');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url) {
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`WebKitWebDriver did not start at ${url}`);
}

// The processes of the system: pid, parent pid, name and state letter.
export function processes() {
  const found = [];
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const [state, ppid] = stat.slice(close + 2).split(' ');
      found.push({ pid: Number(entry), ppid: Number(ppid), name: stat.slice(stat.indexOf('(') + 1, close), state });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// The program started by `launch`: the driver service's child named tallyvane.
export const programPid = (driverPid) =>
  processes().find((entry) => entry.ppid === driverPid && entry.name === 'tallyvane')?.pid;

// Whether the process `pid` has ended (gone, or a zombie not yet reaped).
export function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

// Waits until `condition()` holds, looking every `interval` ms; fails
// after `timeout` ms.
export async function waitUntil(condition, what, timeout = 30000, interval = 5) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > timeout) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// The pids of every process below `pid`.
function descendants(pid) {
  const all = processes();
  const below = [];
  for (let parents = [pid]; parents.length > 0; ) {
    const children = all.filter((entry) => parents.includes(entry.ppid)).map((entry) => entry.pid);
    below.push(...children);
    parents = children;
  }
  return below;
}

// A folder that the test owns and removes at the end.
export function scratchDir(prefix = 'tallyvane-e2e-') {
  const path = mkdtempSync(join(tmpdir(), prefix));
  // The program may still be writing its caches while it ends.
  return { path, remove: () => rmSync(path, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }) };
}

// Starts the program with its own data folder; `env` reaches the program
// (WebKitWebDriver hands its environment to the browser it starts).
export function launch(options) {
  return launchBinary(BINARY, options);
}

export async function launchBinary(binary, { dataHome, env = {} }) {
  for (const folder of ['data', 'cache', 'config']) mkdirSync(join(dataHome, folder), { recursive: true });
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const service = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(dataHome, 'data'),
      XDG_CACHE_HOME: join(dataHome, 'cache'),
      XDG_CONFIG_HOME: join(dataHome, 'config'),
      NO_COLOR: '1',
      MESA_SHADER_CACHE_DISABLE: 'true',
      ...env,
    },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  try {
    await waitForDriver(url);
    const driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'Tallyvane',
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      })
      .build();
    await driver.manage().setTimeouts({ script: 120000 });
    // Ends the program and waits until it and the web view's processes are
    // gone, so that nothing writes into its folders any more.
    const stop = async () => {
      const running = descendants(service.pid);
      try {
        await driver.quit();
      } finally {
        service.kill();
      }
      const start = Date.now();
      while (!running.every(ended) && Date.now() - start < 30000) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };
    // The program runs as a child of the driver service.
    return { driver, stop, driverPid: service.pid };
  } catch (error) {
    service.kill();
    throw error;
  }
}

// Starts the program with its data in `dataHome`, its open dialogs
// answering `folder`.
export function launchChoosing(dataHome, folder) {
  return launch({ dataHome, env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ open: folder }) } });
}

// Calls a command through the bridge: { value } or { error }.
export function invoke(driver, command, args) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     window.__TALLYVANE_HOST__.invoke(command, args).then(
       (value) => done({ value }),
       (error) => done({ error }));`,
    command,
    args,
  );
}

// Calls a command while listening to `events`; answers the events and the
// answer in the order the page saw them.
export function invokeWatching(driver, events, command, args) {
  return driver.executeAsyncScript(
    `const [events, command, args, done] = arguments;
     const host = window.__TALLYVANE_HOST__;
     const seen = [];
     const stops = events.map((name) => host.listen(name, (e) => seen.push({ event: e.event, payload: e.payload })));
     const finish = (entry) => { seen.push(entry); stops.forEach((stop) => stop()); done(seen); };
     host.invoke(command, args).then((value) => finish({ answer: value }), (error) => finish({ error }));`,
    events,
    command,
    args,
  );
}

export function ensureOutput() {
  mkdirSync(OUTPUT, { recursive: true });
  return OUTPUT;
}

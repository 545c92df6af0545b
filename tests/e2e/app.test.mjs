import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DRAG_FILES, FIXTURES, PRESS_KEY, ensureOutput, invoke, invokeWatching, launch, scratchDir } from './harness.mjs';

describe('the program driven through its page', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-work-');
  const savedPath = join(work.path, '导出.xlsx');
  let app;

  before(async () => {
    app = await launch({
      dataHome: home.path,
      env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ save: savedPath, ask: true }) },
    });
  });

  after(async () => {
    await app?.stop();
    home.remove();
    work.remove();
  });

  test('the window shows the embedded page and a screenshot is kept', async () => {
    const url = await app.driver.getCurrentUrl();
    assert.match(url, /^app:\/\/localhost\//);
    const rect = await app.driver.manage().window().getRect();
    assert.equal(rect.width, 1440);
    assert.equal(rect.height, 900);
    await app.driver.wait(async () => (await app.driver.executeScript('return document.readyState')) === 'complete');
    const png = await app.driver.takeScreenshot();
    writeFileSync(join(ensureOutput(), 'main-window.png'), Buffer.from(png, 'base64'));
  });

  test('analyze_folder reports progress per PDF, in order, before its answer', async () => {
    const folder = join(work.path, 'invoices');
    const pdfs = readdirSync(FIXTURES).filter((name) => name.endsWith('.pdf')).slice(0, 3);
    mkdirSync(folder);
    for (const name of pdfs) copyFileSync(join(FIXTURES, name), join(folder, name));
    writeFileSync(join(folder, 'notes.txt'), 'not an invoice');

    const seen = await invokeWatching(app.driver, ['analysis-progress'], 'analyze_folder', { folderPath: folder });
    const events = seen.filter((entry) => entry.event);
    const last = seen.at(-1);
    assert.ok('answer' in last, JSON.stringify(last));
    assert.deepEqual(events.map((e) => e.payload.current), pdfs.map((_, i) => i + 1));
    for (const event of events) {
      assert.equal(event.event, 'analysis-progress');
      assert.equal(event.payload.total, pdfs.length);
    }
    assert.equal(events.at(-1).payload.percentage, 100);
    assert.equal(last.answer.root_path, folder);
    assert.equal(last.answer.total_files, pdfs.length);
    assert.deepEqual(last.answer.skipped_files.map((s) => s.file_name), ['notes.txt']);
  });

  test('a page that goes away while a command runs leaves the program answering', async () => {
    const folder = join(work.path, 'many');
    mkdirSync(folder);
    const pdf = readdirSync(FIXTURES).find((name) => name.endsWith('.pdf'));
    for (let i = 0; i < 200; i++) copyFileSync(join(FIXTURES, pdf), join(folder, `${i}.pdf`));
    await app.driver.executeScript(
      `window.__TALLYVANE_HOST__.invoke('analyze_folder', { folderPath: arguments[0] });
       location.reload();`,
      folder,
    );
    await app.driver.wait(async () => (await app.driver.executeScript('return document.readyState')) === 'complete');
    const { value } = await invoke(app.driver, 'get_changelog', {});
    assert.equal(value[0].version, '1.6.3');
    const count = await invoke(app.driver, 'count_pdfs_in_folder', { folderPath: folder });
    assert.deepEqual(count, { value: 200 });
  });

  test('error texts reach the page unchanged', async () => {
    const cases = [
      ['analyze_folder', { folderPath: join(work.path, 'nowhere') }, '无效的文件夹路径'],
      ['analyze_folder', {}, 'invalid args `folderPath` for command `analyze_folder`: command analyze_folder missing required key folderPath'],
      ['Analyze_folder', { folderPath: '/' }, 'command Analyze_folder not found'],
    ];
    for (const [command, args, error] of cases) {
      assert.deepEqual(await invoke(app.driver, command, args), { error }, command);
    }
  });

  test('get_changelog answers the program\'s change log', async () => {
    const { value } = await invoke(app.driver, 'get_changelog', {});
    assert.ok(Array.isArray(value));
    assert.equal(value[0].version, '1.6.3');
    assert.match(value[0].date, /^\d{4}-\d{2}-\d{2}$/);
    assert.ok(value[0].sections.length > 0);
  });

  test('a drop delivers absolute paths', async () => {
    const seen = await invokeWatching(app.driver, ['drag-over', 'drag-drop'], 'plugin:automation|drop', {
      uris: 'file:///tmp/%E5%8F%91%E7%A5%A8%20a.pdf\r\nfile:///tmp/b.zip\r\n',
      x: 12,
      y: 34,
    });
    assert.deepEqual(seen.map((e) => e.event ?? 'answer'), ['drag-over', 'drag-drop', 'answer']);
    assert.deepEqual(seen[1].payload, { paths: ['/tmp/发票 a.pdf', '/tmp/b.zip'], position: { x: 12, y: 34 } });
  });

  test('host services answer within their grants and refuse the rest', async () => {
    assert.deepEqual(await invoke(app.driver, 'plugin:app|version', {}), { value: '1.6.3' });
    assert.deepEqual(await invoke(app.driver, 'plugin:os|platform', {}), { value: 'linux' });
    for (const [command, args] of [
      ['plugin:os|hostname', {}],
      ['plugin:fs|stat', { path: '/etc/passwd' }],
      ['plugin:fs|write_file', { path: join(work.path, 'elsewhere.txt'), data: [65] }],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }],
      ['plugin:opener|open_path', { path: '/bin/sh' }],
    ]) {
      const answer = await invoke(app.driver, command, args);
      assert.equal(typeof answer.error, 'string', `${command} ${JSON.stringify(answer)}`);
    }
  });

  test('a path chosen in the save dialog can be written', async () => {
    assert.deepEqual(await invoke(app.driver, 'plugin:dialog|save', { options: { defaultPath: 'x.xlsx' } }), {
      value: savedPath,
    });
    const bytes = [0x50, 0x4b, 3, 4, 0, 255];
    assert.deepEqual(await invoke(app.driver, 'plugin:fs|write_file', { path: savedPath, data: bytes }), {
      value: null,
    });
    assert.deepEqual([...readFileSync(savedPath)], bytes);
  });

  test('the scheme answers 404 for missing files, and inline scripts are refused', async () => {
    const result = await app.driver.executeAsyncScript(`const done = arguments[0];
      let violated = null;
      document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.head.appendChild(script);
      Promise.all([fetch('/assets/missing.js'), fetch('/index.html', { cache: 'no-store' })]).then(
        ([missing, page]) => done({ missing: missing.status, type: page.headers.get('content-type'),
          policy: page.headers.get('content-security-policy'), ran: window.__inlineRan ?? false, violated }),
        (e) => done({ error: String(e) }));`);
    assert.equal(result.missing, 404);
    assert.match(result.type, /^text\/html/);
    assert.match(result.policy ?? '', /^default-src 'self' app:/);
    assert.equal(result.ran, false);
    assert.equal(result.violated, 'script-src-elem');
  });

  test('files dragged in from another window arrive as absolute paths, and the page stays', async () => {
    await app.driver.executeScript(`window.__drags = [];
      for (const name of ['drag-over', 'drag-leave', 'drag-drop'])
        window.__TALLYVANE_HOST__.listen(name, (e) => window.__drags.push(e));`);
    const rect = await app.driver.manage().window().getRect();
    execFileSync(DRAG_FILES, [String(rect.x + 700), String(rect.y + 450),
      'file:///tmp/%E5%8F%91%E7%A5%A8.pdf', 'file:///tmp/b.zip']);
    await app.driver.wait(
      async () => app.driver.executeScript(`return window.__drags.some((e) => e.event === 'drag-drop')`),
      20000,
      'no drag-drop event reached the page',
    );
    const drags = await app.driver.executeScript('return window.__drags');
    const over = drags.find((e) => e.event === 'drag-over');
    const drop = drags.find((e) => e.event === 'drag-drop');
    assert.deepEqual(over.payload.paths, ['/tmp/发票.pdf', '/tmp/b.zip']);
    assert.deepEqual(drop.payload.paths, ['/tmp/发票.pdf', '/tmp/b.zip']);
    assert.equal(typeof drop.payload.position.x, 'number');
    assert.match(await app.driver.getCurrentUrl(), /^app:\/\/localhost\//);
  });
});

describe('native dialogs', () => {
  const home = scratchDir();
  let app;
  before(async () => {
    app = await launch({ dataHome: home.path });
  });
  after(async () => {
    await app?.stop();
    home.remove();
  });

  test('show and answer their cancel when the user presses Escape', async () => {
    const cases = [
      ['plugin:dialog|open', { options: { directory: true } }, null],
      ['plugin:dialog|open', { options: { multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] } }, null],
      ['plugin:dialog|save', { options: { defaultPath: '发票.xlsx', filters: [{ name: 'Excel 文件', extensions: ['xlsx'] }] } }, null],
      ['plugin:dialog|message', { message: '无法打开文件', title: '打开失败', kind: 'error' }, null],
      ['plugin:dialog|ask', { message: '确定要删除这条记录吗？', title: '确认删除', kind: 'warning' }, false],
    ];
    for (const [command, args, expected] of cases) {
      await app.driver.executeScript(
        `window.__dialog = undefined;
         window.__TALLYVANE_HOST__.invoke(arguments[0], arguments[1]).then(
           (value) => { window.__dialog = { value }; }, (error) => { window.__dialog = { error }; });`,
        command,
        args,
      );
      // Escape reaches the dialog once it has the focus; before that it is harmless.
      await app.driver.wait(async () => {
        execFileSync(PRESS_KEY, ['Escape']);
        return app.driver.executeScript('return window.__dialog !== undefined');
      }, 20000, `${command} did not answer`);
      assert.deepEqual(await app.driver.executeScript('return window.__dialog'), { value: expected }, command);
    }
  });
});

describe('local storage', () => {
  const home = scratchDir();
  after(() => home.remove());

  test('survives a restart', async () => {
    const first = await launch({ dataHome: home.path });
    try {
      await first.driver.executeScript(`localStorage.setItem('tallyvane-e2e', JSON.stringify({ version: 1, kept: '保留' }));`);
    } finally {
      await first.stop();
    }
    const second = await launch({ dataHome: home.path });
    try {
      const stored = await second.driver.executeScript(`return localStorage.getItem('tallyvane-e2e');`);
      assert.deepEqual(JSON.parse(stored), { version: 1, kept: '保留' });
    } finally {
      await second.stop();
    }
  });
});

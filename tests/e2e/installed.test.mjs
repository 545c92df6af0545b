// The installed tree runs from wherever it is copied: installed into one
// folder, moved to another, it still shows its page and finds its resources
// and its RAR helper.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { FIXTURES, invoke, launchBinary, scratchDir } from './harness.mjs';

const BUILD_DIR = process.env.TALLYVANE_BUILD_DIR;
const CMAKE = process.env.CMAKE_COMMAND ?? 'cmake';

const work = scratchDir('tallyvane-install-');
after(() => work.remove());

test('a moved install tree shows its page, its change log, and unpacks RAR archives in its helper', async () => {
  const installed = join(work.path, 'installed');
  execFileSync(CMAKE, ['--install', join(BUILD_DIR, 'app'), '--prefix', installed], { stdio: 'ignore' });
  const moved = join(work.path, 'elsewhere');
  renameSync(installed, moved);
  for (const file of ['bin/tallyvane', 'bin/tallyvane-rar', 'share/tallyvane/CHANGELOG.md',
    'share/applications/tallyvane.desktop', 'share/icons/hicolor/scalable/apps/tallyvane.svg']) {
    assert.ok(existsSync(join(moved, file)), file);
  }
  const app = await launchBinary(join(moved, 'bin', 'tallyvane'), { dataHome: join(work.path, 'home') });
  try {
    assert.match(await app.driver.getCurrentUrl(), /^app:\/\/localhost\//);
    // An archive that crashes the UnRAR library: the helper beside the
    // program crashes, the program answers and stays.
    const crashing = join(FIXTURES, '..', 'hostile', 'unrar_open_segv.rar');
    const { error } = await invoke(app.driver, 'count_pdfs_in_rar', { rarPath: crashing });
    assert.equal(error, '解压文件失败: 解压进程异常终止 (信号 11: Segmentation fault)');
    const { value } = await invoke(app.driver, 'get_changelog', {});
    assert.equal(value[0].version, '1.6.3');
  } finally {
    await app.stop();
  }
});

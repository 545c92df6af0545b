// A walk through every menu entry and dialog of the real window, keeping a
// screenshot of each in the build tree (build/e2e/walk-*.png).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { DRAG_FILES, FIXTURES, PRESS_KEY, launch, scratchDir } from './harness.mjs';
import {
  byText, chooseMenu, click, clickText, closeDialog, menuLabels, pageText, screenshot, screenshotScreen, type, waitFor,
  waitForText, waitGone,
} from './page.mjs';

const dialog = (label) => By.css(`[role="dialog"][aria-label=${JSON.stringify(label)}]`);
const shot = (driver, name) => screenshot(driver, `walk-${name}`);

// Answers an open native dialog with Escape until `done` holds.
async function escapeNativeDialog(driver, done) {
  await driver.wait(async () => {
    execFileSync(PRESS_KEY, ['Escape']);
    await driver.sleep(300);
    return done().catch((error) => {
      if (error.name === 'StaleElementReferenceError') return false;
      throw error;
    });
  }, 20000, 'the native dialog did not close on Escape');
}

describe('a walk through the window', () => {
  const home = scratchDir();
  const work = scratchDir('tallyvane-e2e-walk-');
  const folder = join(work.path, '发票');
  const expected = JSON.parse(readFileSync(join(FIXTURES, 'expected.json'), 'utf8')).invoices.slice(0, 3);
  let app;

  before(async () => {
    mkdirSync(folder);
    for (const invoice of expected) copyFileSync(join(FIXTURES, invoice.file), join(folder, invoice.file));
    writeFileSync(join(folder, '说明.txt'), 'not an invoice');
    app = await launch({
      dataHome: home.path,
      env: { TALLYVANE_AUTOMATION_DIALOGS: JSON.stringify({ open: folder }) },
    });
  });

  after(async () => {
    await app?.stop();
    home.remove();
    work.remove();
  });

  test('the first start greets with the guide, then shows the empty page', async () => {
    const { driver } = app;
    await waitFor(driver, dialog('欢迎使用Tallyvane'));
    await shot(driver, 'welcome');
    await clickText(driver, '开始使用');
    await waitGone(driver, dialog('欢迎使用Tallyvane'));
    await waitForText(driver, '暂无历史记录');
    await shot(driver, 'empty');
  });

  test('the menu lists its five entries while signed out', async () => {
    const { driver } = app;
    await click(driver, By.css('button[aria-label="菜单"]'));
    await waitFor(driver, By.css('[role="menu"]'));
    await shot(driver, 'menu');
    await click(driver, By.css('button[aria-label="菜单"]'));
    const labels = await menuLabels(driver);
    for (const [i, label] of ['购买方设置', '使用指南', '联系客服', '更新记录', '检查更新'].entries()) {
      assert.match(labels[i], new RegExp(label));
    }
    assert.equal(labels.length, 5);
  });

  test('buyer settings add a buyer', async () => {
    const { driver } = app;
    await chooseMenu(driver, '购买方设置');
    await waitFor(driver, dialog('购买方设置'));
    await shot(driver, 'buyer-settings-empty');
    await clickText(driver, '+ 添加购买方');
    await type(driver, By.css('input[placeholder="购买方名称"]'), expected[0].buyer_name);
    await type(driver, By.css('input[placeholder="纳税人识别号（15-20位）"]'), expected[0].buyer_tax_id);
    await shot(driver, 'buyer-settings-form');
    await clickText(driver, '添加');
    await waitForText(driver, expected[0].buyer_tax_id);
    await shot(driver, 'buyer-settings-one-buyer');
    await closeDialog(driver, '购买方设置');
  });

  test('the guide, contact and change log open from the menu and close again', async () => {
    const { driver } = app;
    for (const [entry, label, name] of [
      ['使用指南', '欢迎使用Tallyvane', 'guide'],
      ['联系客服', '联系客服', 'contact'],
      ['更新记录', '更新记录', 'changelog'],
    ]) {
      await chooseMenu(driver, entry);
      await waitFor(driver, dialog(label), `${entry} opens no dialog`);
      await driver.sleep(500);
      await shot(driver, name);
      if (name === 'guide') await clickText(driver, '开始使用');
      else await closeDialog(driver, label);
      await waitGone(driver, dialog(label), `${entry} stays open`);
    }
  });

  test('checking for updates answers the user', async () => {
    const { driver } = app;
    await chooseMenu(driver, '检查更新');
    // No feed answers here: the check ends in a failure toast (or, with a
    // feed, the newest-version toast or the offer).
    await driver.wait(async () => /检查更新失败|已是最新版本|发现新版本/.test(await pageText(driver)), 40000,
      'the forced update check never answered');
    await shot(driver, 'update-check');
  });

  test('the sign-in dialog opens its terms and privacy texts over itself', async () => {
    const { driver } = app;
    await clickText(driver, '登录');
    await waitFor(driver, dialog('登录'));
    await shot(driver, 'login');
    await clickText(driver, '手机号登录');
    await shot(driver, 'login-phone');
    for (const [link, name] of [['服务条款', 'terms'], ['隐私政策', 'privacy']]) {
      await clickText(driver, link);
      await waitFor(driver, dialog(link));
      await shot(driver, name);
      await closeDialog(driver, link);
      await waitFor(driver, dialog('登录'));
    }
    await closeDialog(driver, '登录');
  });

  test('a folder analysed through the new-analysis dialog shows its results', async () => {
    const { driver } = app;
    await clickText(driver, '+ 新建分析');
    await waitFor(driver, dialog('新建分析'));
    await shot(driver, 'new-analysis');
    await click(driver, By.xpath('//div[@role="dialog"]//button[contains(normalize-space(.), "选择文件夹")]'));
    await waitFor(driver, dialog('选择购买方'));
    await shot(driver, 'buyer-selection');
    await clickText(driver, '开始分析');
    await waitForText(driver, '金额总计');
    await waitForText(driver, expected[0].invoice_number);
    await shot(driver, 'results-list');
    const text = await pageText(driver);
    assert.match(text, /已跳过/);
  });

  test('the category view and the skipped files', async () => {
    const { driver } = app;
    await clickText(driver, '分类');
    await driver.sleep(500);
    await shot(driver, 'results-category');
    await clickText(driver, '列表');
    const skipped = await waitFor(driver, By.xpath('//*[contains(normalize-space(.), "已跳过")][not(*[contains(normalize-space(.), "已跳过")])]'));
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', skipped);
    await skipped.click();
    await waitForText(driver, '说明.txt');
    await shot(driver, 'skipped-files');
  });

  test('deleting a history record asks first; Escape keeps it', async () => {
    const { driver } = app;
    const remove = await driver.findElement(By.css('button[aria-label="删除记录"]'));
    await driver.actions().move({ origin: await driver.findElement(By.css('[role="button"][aria-pressed]')) }).perform();
    await driver.executeScript('arguments[0].click()', remove);
    await screenshotScreen(driver, 'walk-history-delete-confirm');
    await escapeNativeDialog(driver, async () => (await driver.findElements(By.css('button[aria-label="删除记录"]'))).length === 1);
    assert.doesNotMatch(await pageText(driver), /暂无历史记录/);
  });

  test('batch deletion asks first; Escape keeps the records', async () => {
    const { driver } = app;
    await clickText(driver, '批量删除');
    await driver.sleep(300);
    await shot(driver, 'batch-delete');
    await click(driver, By.xpath('//div[@role="button"][@aria-pressed="false"][contains(normalize-space(.), "个发票")]'));
    await click(driver, By.xpath('//button[normalize-space(.)="删除(1)"]'));
    await screenshotScreen(driver, 'walk-batch-delete-confirm');
    await escapeNativeDialog(driver, async () => (await pageText(driver)).includes('删除(1)'));
    await clickText(driver, '取消');
  });

  test('a real drag shows the drop overlay, and the dropped folder starts an analysis', async () => {
    const { driver } = app;
    // The drag lasts a moment only: the page notes whether the overlay came.
    await driver.executeScript(`window.__overlaySeen = false;
      new MutationObserver(() => {
        if (document.body.innerText.includes('松开以开始分析')) window.__overlaySeen = true;
      }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
    const rect = await driver.manage().window().getRect();
    execFileSync(DRAG_FILES, [String(rect.x + 800), String(rect.y + 450), `file://${encodeURI(folder)}`]);
    await waitFor(driver, dialog('选择购买方'), 'the drop started no analysis');
    assert.equal(await driver.executeScript('return window.__overlaySeen'), true);
    await shot(driver, 'drop-buyer-selection');
    await clickText(driver, '取消');
    await waitGone(driver, dialog('选择购买方'));
  });
});

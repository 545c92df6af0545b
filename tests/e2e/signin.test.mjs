// Sign-in through the page's dialog in the real program, against a stand-in
// gateway on 127.0.0.1.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { GOOD_CODE, TOKEN, startGateway, unusedAddress } from './fake_gateway.mjs';
import { launch, scratchDir } from './harness.mjs';
import {
  byText, chooseMenu, click, clickText, menuLabels, screenshot, skipWelcome, type, waitFor, waitForText, waitGone,
} from './page.mjs';

const LOGIN_DIALOG = By.css('[role="dialog"][aria-label="登录"]');

function startWith(home, gateway) {
  return launch({ dataHome: home.path, env: { TALLYVANE_AUTOMATION_GATEWAY: gateway } });
}

async function openLoginDialog(driver) {
  await clickText(driver, '登录');
  return waitFor(driver, LOGIN_DIALOG);
}


// Fills the dialog's first step and asks for a code.
async function requestCode(driver, tab, target) {
  await openLoginDialog(driver);
  if (tab === 'phone') await clickText(driver, '手机号登录');
  await type(driver, By.id('login-target'), target);
  await clickText(driver, '获取验证码');
  await waitFor(driver, By.id('login-code'));
}

async function enterCode(driver, code) {
  await type(driver, By.id('login-code'), code);
  await click(driver, By.xpath('//div[@role="dialog"]//button[normalize-space(.)="登录"]'));
}

const storedAuth = (driver) => driver.executeScript(`return JSON.parse(localStorage.getItem('tallyvane-auth'))`);
const loginFile = (home) => join(home.path, 'data', 'com.tallyvane', 'auth.json');

// One program on a fresh data folder for the tests of a describe block,
// pointed at its own stand-in gateway, or at the address `address()` gives.
function freshProgram({ address } = {}) {
  const session = { home: scratchDir() };
  before(async () => {
    if (!address) session.gateway = await startGateway();
    session.app = await startWith(session.home, address ? await address() : session.gateway.url);
    await skipWelcome(session.app.driver);
  });
  after(async () => {
    await session.app?.stop();
    await session.gateway?.close();
    session.home.remove();
  });
  return session;
}

describe('sign-in by e-mail, kept across a restart, then signed out', () => {
  const s = freshProgram();

  test('a wrong code shows the mapped text and keeps the dialog on the code step', async () => {
    await requestCode(s.app.driver, 'email', 'tester@example.com');
    await waitForText(s.app.driver, 'te***@example.com');
    await screenshot(s.app.driver, 'signin-email-code-step');
    await enterCode(s.app.driver, '000000');
    await waitForText(s.app.driver, '验证码错误，请重新输入');
    await screenshot(s.app.driver, 'signin-wrong-code');
    await waitFor(s.app.driver, By.id('login-code'));
    assert.deepEqual(
      s.gateway.requests.map((r) => [r.path, r.body]),
      [
        ['/tallyvane/email-auth/sendLoginEmailVerCode', { email: 'tester@example.com', locale: 'zh_CN' }],
        ['/tallyvane/email-auth/loginByEmailVerCode', { email: 'tester@example.com', verCode: '000000' }],
      ],
    );
  });

  test('the right code signs in: the user card shows the user and the menu offers sign-out', async () => {
    await enterCode(s.app.driver, GOOD_CODE);
    await waitGone(s.app.driver, LOGIN_DIALOG, 'the dialog stays open after signing in');
    await waitForText(s.app.driver, '测试用户');
    await waitForText(s.app.driver, 'te***@example.com');
    await screenshot(s.app.driver, 'signin-signed-in');
    const stored = await storedAuth(s.app.driver);
    assert.equal(stored.version, 2);
    assert.equal(stored.state.isLoggedIn, true);
    assert.equal(stored.state.user.nickname, '测试用户');
    const file = JSON.parse(readFileSync(loginFile(s.home), 'utf8'));
    assert.equal(file.account, 'tester@example.com');
    const labels = await menuLabels(s.app.driver);
    assert.equal(labels.length, 6, labels.join(' | '));
    assert.match(labels.at(-1), /退出登录/);
  });

  test('the sign-in survives a restart of the program', async () => {
    await s.app.stop();
    s.app = await startWith(s.home, s.gateway.url);
    await waitForText(s.app.driver, '测试用户');
    await waitForText(s.app.driver, 'te***@example.com');
    // The restore answered a user: nothing was cleared.
    assert.equal((await storedAuth(s.app.driver)).state.isLoggedIn, true);
    assert.ok(existsSync(loginFile(s.home)));
  });

  test('signing out tells the gateway with the token and clears the sign-in everywhere', async () => {
    await chooseMenu(s.app.driver, '退出登录');
    await waitFor(s.app.driver, byText('未登录', 'span'));
    const logout = s.gateway.requests.at(-1);
    assert.equal(logout.path, '/tallyvane/auth/logout');
    assert.equal(logout.headers.authorization, `Bearer ${TOKEN}`);
    assert.equal((await storedAuth(s.app.driver)).state.isLoggedIn, false);
    assert.equal(existsSync(loginFile(s.home)), false);
    assert.ok(!(await menuLabels(s.app.driver)).some((label) => label.includes('退出登录')));
    await screenshot(s.app.driver, 'signin-signed-out');
  });
});

describe('sign-in by phone', () => {
  const s = freshProgram();

  test('a number typed with blanks and dashes is sent as digits and signs in with the code', async () => {
    await requestCode(s.app.driver, 'phone', '138-0013 8000');
    await waitForText(s.app.driver, '138****8000');
    await screenshot(s.app.driver, 'signin-phone-code-step');
    await enterCode(s.app.driver, GOOD_CODE);
    await waitGone(s.app.driver, LOGIN_DIALOG);
    await waitForText(s.app.driver, '138****8000');
    assert.deepEqual(
      s.gateway.requests.map((r) => [r.path, r.body]),
      [
        ['/tallyvane/auth/sendLoginMobileVerCode', { mobile: '13800138000' }],
        ['/tallyvane/auth/loginByMobileVerCode', { mobile: '13800138000', verCode: GOOD_CODE }],
      ],
    );
  });
});

describe('an unreachable gateway', () => {
  const s = freshProgram({ address: unusedAddress });

  test('shows the network text and keeps the dialog on its step with its input', async () => {
    await openLoginDialog(s.app.driver);
    await type(s.app.driver, By.id('login-target'), 'tester@example.com');
    await clickText(s.app.driver, '获取验证码');
    await waitForText(s.app.driver, '网络连接失败，请检查网络后重试');
    await screenshot(s.app.driver, 'signin-unreachable');
    const field = await waitFor(s.app.driver, By.id('login-target'));
    assert.equal(await field.getAttribute('value'), 'tester@example.com');
  });
});

// Helpers that drive the page the way a user does: by visible texts and
// labels, with a screenshot kept per step.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { ensureOutput, invoke } from './harness.mjs';

const WAIT_MS = 15000;

// XPath literal for any text (quotes included).
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

// The innermost visible element whose own text is `text`.
export function byText(text, tag = '*') {
  return By.xpath(`//${tag}[normalize-space(text())=${literal(text)}]`);
}

// Runs `step` until it answers true; a stale element counts as not yet.
async function retry(driver, step, message) {
  await driver.wait(async () => {
    try {
      return await step();
    } catch (error) {
      if (error.name === 'StaleElementReferenceError') return false;
      throw error;
    }
  }, WAIT_MS, message);
}

export async function waitFor(driver, locator, message) {
  let found;
  await retry(driver, async () => {
    const [element] = await driver.findElements(locator);
    if (!element || !(await element.isDisplayed())) return false;
    found = element;
    return true;
  }, message ?? `${locator} is never shown`);
  return found;
}

// Types into a field, emptied first by keys as a user would: the page only
// hears typed changes.
export async function type(driver, locator, text) {
  await retry(driver, async () => {
    const field = await waitFor(driver, locator);
    const old = await field.getAttribute('value');
    await field.sendKeys(...Array(old.length).fill(Key.BACK_SPACE), text);
    return true;
  }, `cannot type into ${locator}`);
}

export async function waitGone(driver, locator, message) {
  await retry(driver, async () => (await driver.findElements(locator)).length === 0, message ?? `${locator} stays`);
}

// Clicks the element once it is shown and enabled; an element that the page
// re-renders meanwhile is looked up again.
export async function click(driver, locator) {
  await retry(driver, async () => {
    const [element] = await driver.findElements(locator);
    if (!element || !(await element.isDisplayed()) || !(await element.isEnabled())) return false;
    await element.click();
    return true;
  }, `${locator} is never shown and enabled`);
}

export const clickText = (driver, text, tag = 'button') => click(driver, byText(text, tag));

// Waits until the page's text holds `text` (toasts, cards, labels).
export async function waitForText(driver, text, message, timeout = WAIT_MS) {
  await driver.wait(
    async () => driver.executeScript('return document.body.innerText.includes(arguments[0])', text),
    timeout,
    message ?? `the page never showed "${text}"`,
  );
}

export async function pageText(driver) {
  return driver.executeScript('return document.body.innerText');
}

const GRAB_SCREEN = process.env.TALLYVANE_GRAB_SCREEN;

// Keeps a screenshot of the window as a test artefact. The web view's own
// snapshot waits for a frame that an idle page may never draw, so the
// screen itself is read when the grabber is at hand.
export async function screenshot(driver, name) {
  const path = join(ensureOutput(), `${name}.png`);
  if (!GRAB_SCREEN) {
    writeFileSync(path, Buffer.from(await driver.takeScreenshot(), 'base64'));
    return;
  }
  // Let transitions settle and the last change reach the screen.
  await driver.sleep(400);
  const { x, y, width, height } = await driver.manage().window().getRect();
  execFileSync(GRAB_SCREEN, [path, x, y, width, height].map(String));
}

// Keeps the whole screen, native dialogs of the program included.
export async function screenshotScreen(driver, name) {
  await driver.sleep(600);
  execFileSync(GRAB_SCREEN, [join(ensureOutput(), `${name}.png`)]);
}

// Reloads the page and waits until it stands again.
export async function reloadPage(driver) {
  await driver.navigate().refresh();
  await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', WAIT_MS);
  await waitFor(driver, By.css('[aria-label="菜单"]'));
}

// Calls one of the program's store commands through the page's bridge;
// fails the test when the store refuses it.
async function storeCommand(driver, command, args) {
  const answer = await invoke(driver, command, args);
  if ('error' in answer) throw new Error(`${command}: ${answer.error}`);
  return answer.value;
}

// Stores one of the page's records kept as one value (a JSON value, or the
// text itself), as the page saves it.
export const storeValue = (driver, key, value) =>
  storeCommand(driver, 'save_page_value', { key, value: typeof value === 'string' ? value : JSON.stringify(value) });

// Puts a history record first, as an analysis does.
export const storeHistoryRecord = (driver, record) =>
  storeCommand(driver, 'add_history_record', { id: record.id, record: JSON.stringify(record) });

// The store's load as the page reads it at start (over the app scheme, in
// lines): the answer's text, or its error.
export const storeLoad = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch('app://localhost/__host/load_page_store', { cache: 'no-store' }).then(
      async (response) => done(response.ok ? { text: await response.text() } : { error: await response.text() }),
      (error) => done({ error: String(error) }));`);

// A record's line of the load as its value ("#": a text with a line break, as a JSON string).
const recordOfLine = (line) => JSON.parse(line.startsWith('#') ? JSON.parse(line.slice(1)) : line);

// What the program's store holds: { history: [records, newest first], values: {key: text}, ... }.
export async function storedData(driver) {
  const answer = await storeLoad(driver);
  if ('error' in answer) throw new Error(`load_page_store: ${answer.error}`);
  const [head, ...lines] = answer.text.split('\n');
  const history = [];
  for (let i = 1; i < lines.length; i += 2) history.push(recordOfLine(lines[i]));
  return { ...JSON.parse(head), history };
}

// Marks the welcome dialog as seen and reloads, so that a test starts on
// the bare page.
export async function skipWelcome(driver) {
  await storeValue(driver, 'tallyvane-onboarding', { version: 1, hasSeenWelcome: true });
  await reloadPage(driver);
}

const ANALYSIS_MS = 120000;

// Analyses the folder the dialogs answer (launchChoosing); with buyers
// configured, checked against all of them.
export async function analyse(driver, { buyers = false } = {}) {
  await clickText(driver, '+ 新建分析');
  await click(driver, By.xpath('//div[@role="dialog"]//button[contains(normalize-space(.), "选择文件夹")]'));
  if (buyers) await click(driver, By.xpath('//div[@role="dialog"][@aria-label="选择购买方"]//button[normalize-space(.)="开始分析"]'));
  await waitForText(driver, '分析完成', undefined, ANALYSIS_MS);
}

// The history list as the sidebar shows it, each item by the month it names.
export const historyNames = (driver) =>
  driver.executeScript(`
    const months = ['一月', '二月', '三月', '四月'];
    return [...document.querySelectorAll('[data-testid="history-item"]')]
      .map((item) => months.find((month) => item.innerText.includes(month)) ?? item.innerText);`);

// Opens the gear menu and chooses an entry by its label.
export async function chooseMenu(driver, label) {
  await click(driver, By.css('button[aria-label="菜单"]'));
  await click(driver, By.xpath(`//button[@role="menuitem"][.//span[normalize-space(text())=${literal(label)}]]`));
}

export async function menuLabels(driver) {
  await click(driver, By.css('button[aria-label="菜单"]'));
  await waitFor(driver, By.css('[role="menu"]'));
  const labels = await driver.executeScript(
    `return [...document.querySelectorAll('[role="menuitem"]')].map((item) => item.innerText.trim())`,
  );
  await click(driver, By.css('button[aria-label="菜单"]'));
  return labels;
}

// The topmost open dialog.
export async function topDialog(driver) {
  await waitFor(driver, By.css('[role="dialog"]'));
  const dialogs = await driver.findElements(By.css('[role="dialog"]'));
  return dialogs.at(-1);
}

export async function closeDialog(driver, label) {
  const locator = By.css(`[role="dialog"][aria-label=${JSON.stringify(label)}]`);
  const dialog = await waitFor(driver, locator);
  const [close] = await dialog.findElements(By.xpath('.//button[@aria-label="关闭" or normalize-space(.)="关闭"]'));
  await close.click();
  await waitGone(driver, locator, `dialog ${label} stays open`);
}

// Resizes the window and waits until the page has taken the new size.
export async function resizeWindow(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(
    async () => {
      const [w, h] = await driver.executeScript('return [innerWidth, innerHeight]');
      return w === width && h === height;
    },
    WAIT_MS,
    `the page never took the size ${width}x${height}`,
  );
}

// Scrolls the main area, which scrolls the record view with its list, to
// `fraction` of the way down (0 its top, 1 its end), and answers once the
// page has drawn the rows then in sight.
export const scrollMain = (driver, fraction) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const main = document.querySelector('main');
    main.scrollTop = (main.scrollHeight - main.clientHeight) * arguments[0];
    requestAnimationFrame(() => setTimeout(done));`, fraction);

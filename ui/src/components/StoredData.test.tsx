import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import toast from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BUYERS_SAVE_FAILED, BUYERS_UNREADABLE } from "../hooks/useBuyers";
import { HISTORY_SAVE_FAILED, HISTORY_UNREADABLE } from "../hooks/useHistory";
import type { AnalysisResult, HistoryRecord } from "../lib/types";
import { createFakePlatform, deferred, type FakePlatform } from "../test/fakePlatform";
import { folder, invoice, record, result } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

// The history and the buyer settings in the whole page: values it cannot
// read are kept aside before anything is written, and saves that storage
// refuses (at once or a moment later) are told once per kind and run.

const HISTORY = "tallyvane-history";
const BUYERS = "tallyvane-buyer-settings";

const januaryResult = result(
  folder("一月", [invoice({ file_name: "餐费.pdf", amount: 1000, invoice_number: "25110000000000000001" })]),
);

const keysStartingWith = (prefix: string) =>
  Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)!).filter((k) => k.startsWith(prefix));
const backupsOf = (key: string) => keysStartingWith(`${key}.unreadable-`);
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");
// How many error toasts with the text were raised (a toast on screen lasts 3 s only).
const toastsSaying = (text: string) => vi.mocked(toast.error).mock.calls.filter(([message]) => message === text).length;
/** Waits until the toast was raised (a busy machine may take a while). */
const told = (text: string) => waitFor(() => expect(toastsSaying(text)).toBeGreaterThan(0), { timeout: 10000 });

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform();
  localStorage.setItem("tallyvane-onboarding", JSON.stringify({ version: 1, hasSeenWelcome: true }));
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(toast, "error");
});
afterEach(() => vi.restoreAllMocks());

function folderRun(path: string) {
  const analysis = deferred<AnalysisResult>();
  fake.platform.openDialog.mockResolvedValue(path);
  fake.on("count_pdfs_in_folder", () => 1);
  fake.on("analyze_folder", () => analysis.promise);
  return analysis;
}

async function analyse(user: ReturnType<typeof userEvent.setup>, path: string, answer: AnalysisResult = januaryResult) {
  const analysis = folderRun(path);
  await user.click(await screen.findByRole("button", { name: "+ 新建分析" }));
  await user.click(within(screen.getByRole("dialog", { name: "新建分析" })).getByRole("button", { name: /选择文件夹/ }));
  await act(async () => analysis.resolve(answer));
  // The new record joins the history list (and is shown when none was).
  await screen.findByRole("button", { name: new RegExp(path.split("/").at(-1)!) });
}

/** Makes every write of local storage look taken, then undoes it a moment later, as WebKitGTK does. */
function revertEveryWrite() {
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
    const old = this.getItem(key);
    setItem.call(this, key, value);
    setTimeout(() => (old === null ? this.removeItem(key) : setItem.call(this, key, old)), 0);
  });
}

function refuseEveryWrite() {
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new DOMException("quota exceeded", "QuotaExceededError");
  });
}

describe("a stored history the page cannot read", () => {
  const unreadable = [
    ["of version 2", JSON.stringify({ version: 2, records: [record("newer", januaryResult)] })],
    ["that does not parse", '{"version":1,"records":[{"id":'],
    ["of the wrong shape", JSON.stringify({ version: 1, records: { r1: record("r1", januaryResult) } })],
  ];

  it.each(unreadable)("%s is kept under a backup key, told once, and replaced by the next save", async (_what, raw) => {
    localStorage.setItem(HISTORY, raw);
    const user = userEvent.setup();
    const first = renderApp(fake);
    await told(HISTORY_UNREADABLE);
    expect(screen.getByText("暂无历史记录")).toBeInTheDocument();
    const [backup] = backupsOf(HISTORY);
    expect(backup).toMatch(/^tallyvane-history\.unreadable-\d+$/);
    expect(localStorage.getItem(backup)).toBe(raw);

    await analyse(user, "/data/二月");
    expect(stored(HISTORY)).toMatchObject({ version: 1, records: [{ sourceName: "二月", result: januaryResult }] });
    expect(localStorage.getItem(backup)).toBe(raw);
    expect(toastsSaying(HISTORY_UNREADABLE)).toBe(1);
    expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(0);
    first.unmount();
  });

  it.each(unreadable)("%s is copied once: a second start makes no second copy and says nothing", async (_what, raw) => {
    localStorage.setItem(HISTORY, raw);
    const first = renderApp(fake);
    await told(HISTORY_UNREADABLE);
    first.unmount();
    act(() => toast.remove());

    renderApp(createFakePlatform());
    await screen.findByText("暂无历史记录");
    // Long enough for the copy of a second load to have been confirmed.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(backupsOf(HISTORY)).toHaveLength(1);
    expect(toastsSaying(HISTORY_UNREADABLE)).toBe(1);
    expect(localStorage.getItem(HISTORY)).toBe(raw);
  });

  it("is never overwritten when its copy is refused: the user is told that nothing will be saved", async () => {
    const raw = JSON.stringify({ version: 2, records: [] });
    localStorage.setItem(HISTORY, raw);
    refuseEveryWrite();
    const user = userEvent.setup();
    renderApp(fake);
    await told(HISTORY_SAVE_FAILED);
    vi.mocked(Storage.prototype.setItem).mockRestore();

    // Storage takes writes again, but the key stays locked for this run.
    await analyse(user, "/data/三月");
    expect(localStorage.getItem(HISTORY)).toBe(raw);
    expect(screen.getByRole("heading", { name: "三月" })).toBeInTheDocument();
    expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(1);
    expect(toastsSaying(HISTORY_UNREADABLE)).toBe(0);
  });
});

describe("history saves that storage refuses", () => {
  it("are told once per run while every record stays on screen", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    await screen.findByText("暂无历史记录");
    refuseEveryWrite();
    await analyse(user, "/data/一月");
    await told(HISTORY_SAVE_FAILED);
    await analyse(user, "/data/二月", result(folder("二月", [invoice({ file_name: "车费.pdf" })])));
    await user.click(screen.getByRole("button", { name: /二月/ }));
    expect(screen.getByRole("heading", { name: "二月" })).toBeInTheDocument();
    expect(screen.getAllByText(/个发票/).length).toBeGreaterThanOrEqual(2);
    expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(1);
    expect(console.error).toHaveBeenCalledWith("[ERROR]", "Failed to save history to localStorage", expect.anything());
  });

  it("are found out when the web view undoes them after taking them", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    await screen.findByText("暂无历史记录");
    await waitFor(() => expect(keysStartingWith("tallyvane-storage-check")).toEqual([]));
    revertEveryWrite();
    await analyse(user, "/data/一月");
    await told(HISTORY_SAVE_FAILED);
    expect(screen.getByRole("heading", { name: "一月" })).toBeInTheDocument();
    expect(localStorage.getItem(HISTORY)).toBeNull();
  });
});

describe("a storage that takes no writes at start", () => {
  const kept: HistoryRecord[] = [record("旧记录", januaryResult)];

  it.each([
    ["undoes writes", revertEveryWrite],
    ["throws on writes", refuseEveryWrite],
  ])("that %s still shows the saved history and tells the user at once", async (_what, breakStorage) => {
    localStorage.setItem(HISTORY, JSON.stringify({ version: 1, records: kept }));
    breakStorage();
    renderApp(fake);
    await told(HISTORY_SAVE_FAILED);
    expect(screen.getByRole("heading", { name: "旧记录" })).toBeInTheDocument();
    expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(1);
  });

  it("says nothing when storage takes writes", async () => {
    renderApp(fake);
    await screen.findByText("暂无历史记录");
    await waitFor(() => expect(keysStartingWith("tallyvane-storage-check")).toEqual([]));
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(0);
  });
});

describe("buyer settings", () => {
  async function addBuyer(user: ReturnType<typeof userEvent.setup>, name: string, taxId: string) {
    await user.click(await screen.findByRole("button", { name: "菜单" }));
    await user.click(screen.getByRole("menuitem", { name: /购买方设置/ }));
    const dialog = screen.getByRole("dialog", { name: "购买方设置" });
    await user.click(within(dialog).getByRole("button", { name: "+ 添加购买方" }));
    await user.type(within(dialog).getByPlaceholderText("购买方名称"), name);
    await user.type(within(dialog).getByPlaceholderText("纳税人识别号（15-20位）"), taxId);
    await user.click(within(dialog).getByRole("button", { name: "添加" }));
    await user.click(within(dialog).getByRole("button", { name: "关闭" }));
  }

  it.each([
    ["of version 2", JSON.stringify({ version: 2, buyers: [{ id: "1", name: "甲", taxId: "91110108MA01ABCD2X" }] })],
    ["that does not parse", "{{"],
    ["of the wrong shape", JSON.stringify({ version: 1, buyers: "甲公司" })],
  ])("%s are kept under a backup key and told once", async (_what, raw) => {
    localStorage.setItem(BUYERS, raw);
    const first = renderApp(fake);
    await told(BUYERS_UNREADABLE);
    const [backup] = backupsOf(BUYERS);
    expect(localStorage.getItem(backup)).toBe(raw);
    first.unmount();
    renderApp(createFakePlatform());
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(backupsOf(BUYERS)).toHaveLength(1);
  });

  it("tell a refused save once and keep the buyers on screen", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    await screen.findByText("暂无历史记录");
    refuseEveryWrite();
    await addBuyer(user, "北京星河科技有限公司", "91110108MA01ABCD2X");
    await told(BUYERS_SAVE_FAILED);
    await addBuyer(user, "广州珠江物流有限公司", "91440101MA5ABCDE1F");
    await user.click(screen.getByRole("button", { name: "菜单" }));
    await user.click(screen.getByRole("menuitem", { name: /购买方设置/ }));
    const dialog = screen.getByRole("dialog", { name: "购买方设置" });
    expect(within(dialog).getByText("北京星河科技有限公司")).toBeInTheDocument();
    expect(within(dialog).getByText("广州珠江物流有限公司")).toBeInTheDocument();
    expect(toastsSaying(BUYERS_SAVE_FAILED)).toBe(1);
    expect(localStorage.getItem(BUYERS)).toBeNull();
  });
});

import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import toast from "react-hot-toast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BUYERS_SAVE_FAILED, BUYERS_UNREADABLE } from "../hooks/useBuyers";
import { HISTORY_SAVE_FAILED, HISTORY_UNREADABLE, HISTORY_UNREADABLE_NOW } from "../hooks/useHistory";
import type { AnalysisResult } from "../lib/types";
import { createFakePlatform, deferred, type FakePlatform } from "../test/fakePlatform";
import { folder, invoice, record, result } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

// The history and the buyer settings in the whole page, kept in the
// program's store: values the page cannot read are kept aside and told
// once, every save the store refuses is told with the change kept on
// screen, a store that cannot be read is told with its reason, and each
// change writes only what it touches.

const HISTORY = "tallyvane-history";
const BUYERS = "tallyvane-buyer-settings";
const FULL = "数据保存失败: database or disk is full (sqlite 13)";

const januaryResult = result(
  folder("一月", [invoice({ file_name: "餐费.pdf", amount: 1000, invoice_number: "25110000000000000001" })]),
);

// How many error toasts with the text were raised (a toast on screen lasts 3 s only).
const toastsSaying = (text: string) => vi.mocked(toast.error).mock.calls.filter(([message]) => message === text).length;
const told = (text: string) => waitFor(() => expect(toastsSaying(text)).toBeGreaterThan(0));

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform();
  fake.store.seedValue("tallyvane-onboarding", { version: 1, hasSeenWelcome: true });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(toast, "error");
});
afterEach(() => vi.restoreAllMocks());

/** Starts the page on the fake host and waits until it stands. */
async function start(platform: FakePlatform = fake) {
  const view = renderApp(platform);
  await screen.findByRole("button", { name: "菜单" });
  return view;
}

async function analyse(user: ReturnType<typeof userEvent.setup>, path: string, answer: AnalysisResult = januaryResult) {
  const analysis = deferred<AnalysisResult>();
  fake.platform.openDialog.mockResolvedValue(path);
  fake.on("count_pdfs_in_folder", () => 1);
  fake.on("analyze_folder", () => analysis.promise);
  await user.click(screen.getByRole("button", { name: "+ 新建分析" }));
  await user.click(within(screen.getByRole("dialog", { name: "新建分析" })).getByRole("button", { name: /选择文件夹/ }));
  await act(async () => analysis.resolve(answer));
  // The new record joins the history list (and is shown when none was).
  await screen.findByRole("button", { name: new RegExp(path.split("/").at(-1)!) });
}

async function addBuyer(user: ReturnType<typeof userEvent.setup>, name: string, taxId: string) {
  await user.click(screen.getByRole("button", { name: "菜单" }));
  await user.click(screen.getByRole("menuitem", { name: /购买方设置/ }));
  const dialog = screen.getByRole("dialog", { name: "购买方设置" });
  await user.click(within(dialog).getByRole("button", { name: "+ 添加购买方" }));
  await user.type(within(dialog).getByPlaceholderText("购买方名称"), name);
  await user.type(within(dialog).getByPlaceholderText("纳税人识别号（15-20位）"), taxId);
  await user.click(within(dialog).getByRole("button", { name: "添加" }));
  await user.click(within(dialog).getByRole("button", { name: "关闭" }));
}

describe("values the page cannot read", () => {
  it.each([
    [HISTORY, HISTORY_UNREADABLE],
    [BUYERS, BUYERS_UNREADABLE],
  ])("set aside in the store while copying an earlier version's %s are told once, at the first start only", async (key, text) => {
    fake.store.state.setAside = [key];
    const first = await start();
    await told(text);
    first.unmount();
    await start();
    expect(toastsSaying(text)).toBe(1);
  });

  it("a history record of another shape is kept aside, told once, and later runs add their own records beside the rest", async () => {
    const kept = record("kept", januaryResult, { sourceName: "去年" });
    const odd = { id: "odd", record: JSON.stringify({ id: "odd", version: 2, tags: ["未来"] }) };
    fake.store.seedRows([odd, { id: kept.id, record: JSON.stringify(kept) }]);
    const user = userEvent.setup();
    const first = await start();
    await told(HISTORY_UNREADABLE);
    expect(screen.getByRole("heading", { name: "去年" })).toBeInTheDocument();
    expect(fake.store.unreadable).toEqual([{ key: HISTORY, value: odd.record }]);

    await analyse(user, "/data/二月");
    expect(fake.store.history().map((r) => r.sourceName)).toEqual(["二月", "去年"]);
    expect(fake.store.unreadable).toEqual([{ key: HISTORY, value: odd.record }]);
    first.unmount();
    await start();
    expect(toastsSaying(HISTORY_UNREADABLE)).toBe(1);
    expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(0);
  });

  it("a buyer list whose move aside fails is never overwritten in that run: the user is told buyers are not saved, at each change", async () => {
    const raw = JSON.stringify({ version: 2, buyers: [] });
    fake.store.seedValue(BUYERS, raw);
    fake.store.state.refusal = FULL;
    const user = userEvent.setup();
    await start();
    await told(BUYERS_SAVE_FAILED);
    fake.store.state.refusal = null;
    await addBuyer(user, "北京星河科技有限公司", "91110108MA01ABCD2X");
    expect(fake.store.text(BUYERS)).toBe(raw);
    await waitFor(() => expect(toastsSaying(BUYERS_SAVE_FAILED)).toBe(2));
    expect(toastsSaying(BUYERS_UNREADABLE)).toBe(0);
  });
});

describe("saves the store refuses", () => {
  it("of the history are each told while every record stays on screen, and nothing stored before is touched", async () => {
    const kept = record("kept", januaryResult, { sourceName: "去年" });
    fake.store.seedHistory([kept]);
    const user = userEvent.setup();
    await start();
    fake.store.state.refusal = FULL;
    await analyse(user, "/data/一月");
    await told(HISTORY_SAVE_FAILED);
    await analyse(user, "/data/二月", result(folder("二月", [invoice({ file_name: "车费.pdf" })])));
    await user.click(screen.getByRole("button", { name: /二月/ }));
    expect(screen.getByRole("heading", { name: "二月" })).toBeInTheDocument();
    expect(screen.getAllByTestId("history-item")).toHaveLength(3);
    await waitFor(() => expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(2));
    expect(console.error).toHaveBeenCalledWith("[ERROR]", "Failed to save history to localStorage", FULL);
    expect(fake.store.history()).toEqual([kept]);
  });

  it("while their toast still shows share it instead of stacking copies", async () => {
    fake.store.seedHistory([record("a", januaryResult, { sourceName: "一月" }), record("b", januaryResult, { sourceName: "二月" })]);
    const user = userEvent.setup();
    await start();
    fake.store.state.refusal = FULL;
    for (const item of screen.getAllByTestId("history-item")) {
      await user.click(within(item).getByRole("button", { name: "删除记录" }));
    }
    await waitFor(() => expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(2));
    expect(screen.getAllByText(HISTORY_SAVE_FAILED)).toHaveLength(1);
  });

  it("of the buyers are each told and the buyers stay on screen", async () => {
    const user = userEvent.setup();
    await start();
    fake.store.state.refusal = FULL;
    await addBuyer(user, "北京星河科技有限公司", "91110108MA01ABCD2X");
    await told(BUYERS_SAVE_FAILED);
    await addBuyer(user, "广州珠江物流有限公司", "91440101MA5ABCDE1F");
    await user.click(screen.getByRole("button", { name: "菜单" }));
    await user.click(screen.getByRole("menuitem", { name: /购买方设置/ }));
    const dialog = screen.getByRole("dialog", { name: "购买方设置" });
    expect(within(dialog).getByText("北京星河科技有限公司")).toBeInTheDocument();
    expect(within(dialog).getByText("广州珠江物流有限公司")).toBeInTheDocument();
    expect(toastsSaying(BUYERS_SAVE_FAILED)).toBe(2);
    expect(fake.store.text(BUYERS)).toBeUndefined();
  });
});

describe("a store that takes no writes at start", () => {
  it("shows the stored history and buyers and tells at once that nothing new can be saved", async () => {
    fake.store.seedHistory([record("kept", januaryResult, { sourceName: "旧记录" })]);
    fake.store.seedValue(BUYERS, { version: 1, buyers: [{ id: "b1", name: "甲公司", taxId: "91110108MA01ABCD2X" }] });
    fake.store.state.saveError = FULL;
    await start();
    await told(HISTORY_SAVE_FAILED);
    expect(screen.getByRole("heading", { name: "旧记录" })).toBeInTheDocument();
    expect(screen.getByText("匹配购买方：")).toBeInTheDocument();
    expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(1);
  });

  it("whose load fails starts empty, tells why at once, and writes nothing while the page works on", async () => {
    fake.store.seedHistory([record("kept", januaryResult, { sourceName: "旧记录" })]);
    fake.store.state.loadFailure = "command load_page_store failed: bad_alloc";
    const user = userEvent.setup();
    await start();
    await told(`${HISTORY_UNREADABLE_NOW}：command load_page_store failed: bad_alloc`);
    expect(screen.getByText("暂无历史记录")).toBeInTheDocument();
    await analyse(user, "/data/一月");
    expect(screen.getByRole("heading", { name: "一月" })).toBeInTheDocument();
    await told(HISTORY_SAVE_FAILED);
    expect(fake.store.calls.map((c) => c.command)).toEqual(["load_page_store"]);
    expect(fake.store.history().map((r) => r.sourceName)).toEqual(["旧记录"]);
  });

  it("says nothing when the store takes writes", async () => {
    await start();
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(vi.mocked(toast.error)).not.toHaveBeenCalled();
  });
});

describe("a store the program cannot read now", () => {
  it("is told with its reason, not as a failed save; each refused save is told and no buyer list is written over the unread one", async () => {
    fake.store.seedValue(BUYERS, { version: 1, buyers: [{ id: "b1", name: "甲公司", taxId: "91110108MA01ABCD2X" }] });
    fake.store.state.readError = "数据库由较新版本的程序写入";
    fake.store.state.refusal = "数据保存失败: 数据库由较新版本的程序写入";
    const user = userEvent.setup();
    await start();
    await told(`${HISTORY_UNREADABLE_NOW}：数据库由较新版本的程序写入`);
    expect(toastsSaying(HISTORY_SAVE_FAILED)).toBe(0);
    expect(screen.getByText("暂无历史记录")).toBeInTheDocument();
    await analyse(user, "/data/一月");
    await told(HISTORY_SAVE_FAILED);
    await addBuyer(user, "北京星河科技有限公司", "91110108MA01ABCD2X");
    await told(BUYERS_SAVE_FAILED);
    expect(fake.store.calls.map((c) => c.command)).toEqual(["load_page_store", "add_history_record"]);
    expect(fake.store.value(BUYERS)).toEqual({ version: 1, buyers: [{ id: "b1", name: "甲公司", taxId: "91110108MA01ABCD2X" }] });
  });
});

describe("another window writing the same store", () => {
  it("keeps its records: this page adds and deletes only its own", async () => {
    const ours = record("ours", januaryResult, { sourceName: "本窗口" });
    fake.store.seedHistory([ours]);
    const user = userEvent.setup();
    await start();
    // Another window of the same user adds a record after this page read the store.
    const theirs = record("theirs", januaryResult, { sourceName: "另一窗口" });
    fake.store.seedHistory([theirs, ours]);
    await analyse(user, "/data/三月");
    expect(fake.store.history().map((r) => r.sourceName)).toEqual(["三月", "另一窗口", "本窗口"]);
    await user.click(within(screen.getAllByTestId("history-item")[1]).getByRole("button", { name: "删除记录" }));
    await waitFor(() => expect(fake.store.history().map((r) => r.sourceName)).toEqual(["三月", "另一窗口"]));
  });
});

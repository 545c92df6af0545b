import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AnalysisResult, HistoryRecord } from "../lib/types";
import { createFakePlatform, deferred, type FakePlatform } from "../test/fakePlatform";
import { folder, invoice, record, result } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

const three = [
  record("r3", result(folder("f", [invoice({ file_name: "c.pdf" })])), { sourceName: "三月" }),
  record("r2", result(folder("f", [invoice({ file_name: "b.pdf", amount: null })])), { sourceName: "二月" }),
  record("r1", result(folder("f", [invoice({ file_name: "a.pdf" })])), { sourceName: "一月" }),
];

const storedNames = () => fake.store.history().map((r) => r.sourceName);
const items = () => screen.getAllByTestId("history-item");

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform();
  fake.store.seedHistory(three);
});
afterEach(() => vi.restoreAllMocks());

describe("history items", () => {
  it("lists records newest first with their figures and shows the newest", async () => {
    renderApp(fake);
    await waitFor(() => expect(items()).toHaveLength(3));
    expect(items()[1]).toHaveTextContent("二月");
    expect(items()[1]).toHaveTextContent("1 待核对");
    expect(screen.getByText("共 3 条记录")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "三月" })).toBeInTheDocument();
    await userEvent.click(items()[2]);
    expect(screen.getByRole("heading", { name: "一月" })).toBeInTheDocument();
  });

  it.each([
    ["yes", true, ["二月", "一月"], "记录已删除"],
    ["no", false, ["三月", "二月", "一月"], null],
  ])("deletes one record after a %s to the question", async (_answer, yes, remaining, toastText) => {
    const user = userEvent.setup();
    fake.platform.ask.mockResolvedValue(yes);
    renderApp(fake);
    await waitFor(() => expect(items()).toHaveLength(3));
    await user.click(within(items()[0]).getByRole("button", { name: "删除记录" }));
    expect(fake.platform.ask).toHaveBeenCalledWith("确定要删除这条记录吗？", { title: "确认删除", kind: "warning" });
    await waitFor(() => expect(items()).toHaveLength(remaining.length));
    if (toastText) {
      expect(await screen.findByText(toastText)).toBeInTheDocument();
      expect(storedNames()).toEqual(remaining);
      // The shown record was deleted: the newest remaining one is shown.
      expect(screen.getByRole("heading", { name: "二月" })).toBeInTheDocument();
    }
  });

  it("edits remarks: Enter saves trimmed, Escape keeps the old one, blanks remove it", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    await waitFor(() => expect(items()).toHaveLength(3));
    const edit = async (keys: string) => {
      await user.click(within(items()[0]).getByRole("button", { name: "编辑备注" }));
      const field = within(items()[0]).getByRole("textbox", { name: "备注" });
      await user.clear(field);
      await user.type(field, keys);
    };

    await edit("  差旅报销 {Enter}");
    expect(items()[0]).toHaveTextContent("差旅报销");
    expect(fake.store.history()[0].remark).toBe("差旅报销");

    await edit("别的{Escape}");
    expect(items()[0]).toHaveTextContent("差旅报销");

    await edit("   {Enter}");
    expect(items()[0]).not.toHaveTextContent("差旅报销");
    expect(fake.store.history()[0]).not.toHaveProperty("remark");
  });
});

describe("batch delete", () => {
  it("ticks all, asks with the count, deletes, toasts and leaves the mode", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    await user.click(await screen.findByRole("button", { name: "批量删除" }));
    expect(screen.getByRole("button", { name: "删除(0)" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "全选" }));
    expect(screen.getByText("已选 3/3 条")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "删除(3)" }));
    expect(fake.platform.ask).toHaveBeenCalledWith("确定要删除选中的 3 条记录吗？", { title: "确认批量删除", kind: "warning" });
    expect(await screen.findByText("已删除 3 条记录")).toBeInTheDocument();
    expect(screen.getByText("暂无历史记录")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "+ 新建分析" })).toBeInTheDocument();
    expect(storedNames()).toEqual([]);
  });

  it("toggles single ticks and the select-all label; a no keeps everything", async () => {
    const user = userEvent.setup();
    fake.platform.ask.mockResolvedValue(false);
    renderApp(fake);
    await user.click(await screen.findByRole("button", { name: "批量删除" }));
    await user.click(items()[0]);
    await user.click(items()[2]);
    expect(screen.getByText("已选 2/3 条")).toBeInTheDocument();
    await user.click(items()[1]);
    await user.click(screen.getByRole("button", { name: "取消全选" }));
    expect(screen.getByText("已选 0/3 条")).toBeInTheDocument();
    await user.click(items()[1]);
    await user.click(screen.getByRole("button", { name: "删除(1)" }));
    expect(items()).toHaveLength(3);
    expect(screen.getByText("已选 1/3 条")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "取消" }));
    expect(screen.getByText("共 3 条记录")).toBeInTheDocument();
  });
});

describe("menu and user card", () => {
  const entries = async (user: ReturnType<typeof userEvent.setup>) => {
    await user.click(await screen.findByRole("button", { name: "菜单" }));
    return screen.getAllByRole("menuitem").map((item) => item.textContent);
  };

  it("lists five entries signed out", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    expect(await entries(user)).toEqual(["🏢购买方设置", "❓使用指南", "💬联系客服", "📝更新记录", "🔄检查更新"]);
    expect(screen.getByText("未登录")).toBeInTheDocument();
  });

  it("restores a stored sign-in, lists sign-out last and signs out at once", async () => {
    const user = userEvent.setup();
    const account = { id: "9", account: "138****0000", nickname: "小王" };
    localStorage.setItem("tallyvane-auth", JSON.stringify({ version: 2, state: { isLoggedIn: true, user: account } }));
    fake.on("verify_and_refresh_user", () => account);
    fake.on("logout", () => null);
    renderApp(fake);
    expect(await screen.findByText("小王")).toBeInTheDocument();
    expect((await entries(user)).at(-1)).toBe("🚪退出登录");
    await user.click(screen.getByRole("menuitem", { name: /退出登录/ }));
    expect(await screen.findByText("未登录")).toBeInTheDocument();
    expect(fake.calls.map((c) => c.command)).toEqual(["verify_and_refresh_user", "logout"]);
    expect(JSON.parse(localStorage.getItem("tallyvane-auth")!)).toEqual({ version: 2, state: { isLoggedIn: false, user: null } });
  });

  it("signs out with a notice when the backend holds no sign-in", async () => {
    localStorage.setItem(
      "tallyvane-auth",
      JSON.stringify({ version: 2, state: { isLoggedIn: true, user: { id: "9", account: "a", nickname: "b" } } }),
    );
    vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.on("verify_and_refresh_user", () => null);
    renderApp(fake);
    expect(await screen.findByText("登录已失效，请重新登录")).toBeInTheDocument();
    expect(screen.getByText("未登录")).toBeInTheDocument();
  });

  it("closes the menu on a press outside", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    await entries(user);
    await user.click(screen.getByText("共 3 条记录"));
    expect(screen.queryByRole("menu")).not.toBeInTheDocument();
  });
});

describe("a long history", () => {
  const COUNT = 300;
  // Newest first: 第300次 down to 第1次. Each record has a number of its
  // own; the newest and the oldest also share one.
  const long = Array.from({ length: COUNT }, (_, k) => {
    const n = COUNT - k;
    const invoices = [invoice({ file_name: `${n}.pdf`, invoice_number: `own-${n}` })];
    if (n === 1 || n === COUNT) invoices.push(invoice({ file_name: `shared-${n}.pdf`, invoice_number: "shared" }));
    return record(`r${n}`, result(folder("f", invoices)), { sourceName: `第${n}次`, timestamp: 1735689600000 + n * 60000 });
  });
  const list = () => document.querySelector<HTMLElement>("[data-history-list]")!;
  const item = (name: string) => items().find((el) => within(el).queryByText(name, { exact: true }));
  // Scrolls the list as a user would and lets the page draw what comes into sight.
  const scrollList = (top: number) => {
    list().scrollTop = top;
    act(() => void fireEvent.scroll(list()));
  };

  beforeEach(() => fake.store.seedHistory(long));

  it("draws only the items in sight, reaches the oldest by scrolling and shows it on a click", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    await waitFor(() => expect(item("第300次")).toBeDefined());
    expect(items().length).toBeLessThan(30);
    expect(screen.getByText(`共 ${COUNT} 条记录`)).toBeInTheDocument();
    expect(item("第300次")).toHaveTextContent("1张重复");
    expect(item("第299次")).not.toHaveTextContent("重复");

    scrollList(COUNT * 200);
    expect(item("第300次")).toBeUndefined();
    const oldest = item("第1次")!;
    expect(oldest).toHaveTextContent("1张重复");
    await user.click(oldest);
    expect(screen.getByRole("heading", { name: "第1次" })).toBeInTheDocument();
    expect(item("第1次")).toHaveAttribute("aria-pressed", "true");
    expect(items().length).toBeLessThan(30);
  });

  it("ticks records far apart in batch-delete mode and deletes just those", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    await user.click(await screen.findByRole("button", { name: "批量删除" }));
    await user.click(item("第299次")!);
    scrollList(COUNT * 200);
    await user.click(item("第1次")!);
    expect(screen.getByText(`已选 2/${COUNT} 条`)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "删除(2)" }));
    expect(await screen.findByText("已删除 2 条记录")).toBeInTheDocument();
    expect(screen.getByText(`共 ${COUNT - 2} 条记录`)).toBeInTheDocument();
    const stored = storedNames();
    expect(stored).toHaveLength(COUNT - 2);
    expect(stored).not.toContain("第299次");
    expect(stored).not.toContain("第1次");
    // The number the deleted oldest shared is no duplicate any more.
    scrollList(0);
    expect(item("第300次")).not.toHaveTextContent("重复");
  });
});

describe("duplicate badges across the history", () => {
  const numbered = (name: string, numbers: string[]) =>
    record(name, result(folder("f", numbers.map((n, i) => invoice({ file_name: `${name}-${i}.pdf`, invoice_number: n })))), {
      sourceName: name,
    });
  const badgeOf = (name: string) =>
    within(items().find((el) => within(el).queryByText(name, { exact: true }))!).queryByText(/张重复$/)?.textContent;

  it("follow each record added and deleted", async () => {
    const user = userEvent.setup();
    fake.store.seedHistory([numbered("三月", ["x", "z"]), numbered("二月", ["y"]), numbered("一月", ["x"])] as HistoryRecord[]);
    renderApp(fake);
    await waitFor(() => expect(items()).toHaveLength(3));
    expect([badgeOf("三月"), badgeOf("二月"), badgeOf("一月")]).toEqual(["1张重复", undefined, "1张重复"]);

    // A new analysis holding x and y flags all three records it shares them with.
    const analysis = deferred<AnalysisResult>();
    fake.platform.openDialog.mockResolvedValue("/data/四月");
    fake.on("count_pdfs_in_folder", () => 2);
    fake.on("analyze_folder", () => analysis.promise);
    await user.click(screen.getByRole("button", { name: "+ 新建分析" }));
    await user.click(within(screen.getByRole("dialog", { name: "新建分析" })).getByRole("button", { name: /选择文件夹/ }));
    await act(async () => analysis.resolve(numbered("四月", ["x", "y"]).result));
    await waitFor(() => expect(items()).toHaveLength(4));
    expect([badgeOf("四月"), badgeOf("三月"), badgeOf("二月"), badgeOf("一月")]).toEqual(["2张重复", "1张重复", "1张重复", "1张重复"]);

    // Deleting it and the other holder of x leaves only 二月 and 一月, which share nothing.
    await user.click(screen.getByRole("button", { name: "批量删除" }));
    await user.click(items()[0]);
    await user.click(items()[1]);
    await user.click(screen.getByRole("button", { name: "删除(2)" }));
    await waitFor(() => expect(items()).toHaveLength(2));
    expect([badgeOf("二月"), badgeOf("一月")]).toEqual([undefined, undefined]);
  });
});

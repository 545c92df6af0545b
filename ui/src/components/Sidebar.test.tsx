import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../test/fakePlatform";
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

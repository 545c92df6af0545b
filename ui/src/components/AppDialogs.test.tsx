import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SILENT_CHECK_DELAY_MS } from "../hooks/useVersionCheck";
import { createFakePlatform, type FakePlatform } from "../test/fakePlatform";
import { renderApp } from "../test/renderApp";

let fake: FakePlatform;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  fake = createFakePlatform();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const welcomeSeen = () => fake.store.seedValue("tallyvane-onboarding", { version: 1, hasSeenWelcome: true });

/** Starts the page and waits until it stands (it reads the store first). */
async function start() {
  const view = renderApp(fake);
  await screen.findByRole("button", { name: "菜单" });
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  const choose = async (label: string) => {
    await user.click(await screen.findByRole("button", { name: "菜单" }));
    await user.click(screen.getByRole("menuitem", { name: new RegExp(label) }));
  };
  return { ...view, user, choose };
}

const passSilentDelay = () => act(() => vi.advanceTimersByTimeAsync(SILENT_CHECK_DELAY_MS));

describe("update checks in the page", () => {
  beforeEach(welcomeSeen);

  it("says 已是最新版本 when the menu's check finds the running version newest", async () => {
    const { choose } = await start();
    await choose("检查更新");
    expect(await screen.findByText("已是最新版本")).toBeInTheDocument();
    expect(console.log).toHaveBeenCalledWith("[CheckUpdate] 检查结果:", JSON.stringify({ status: "latest" }, null, 2));
    expect(screen.queryByText("发现新版本")).not.toBeInTheDocument();
  });

  it("tells a failed check from the menu with its message", async () => {
    fake.platform.checkUpdate.mockRejectedValue("网络请求失败: 无法连接");
    const { choose } = await start();
    await choose("检查更新");
    expect(await screen.findByText("检查更新失败: 网络请求失败: 无法连接")).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("[CheckUpdate] 错误详情:", "网络请求失败: 无法连接");
  });

  it("keeps a failed silent check quiet", async () => {
    fake.platform.checkUpdate.mockRejectedValue("网络请求失败");
    await start();
    await passSilentDelay();
    expect(fake.platform.checkUpdate).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/检查更新失败/)).not.toBeInTheDocument();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("offers an update after start; once skipped, the next start's silent check leaves it out but the menu still offers it", async () => {
    fake.platform.checkUpdate.mockResolvedValue({ version: "1.7.0", currentVersion: "1.6.3", body: "新功能" });
    const first = await start();
    await passSilentDelay();
    const offer = await screen.findByRole("dialog", { name: "软件更新" });
    expect(within(offer).getByText("v1.7.0")).toBeInTheDocument();
    await first.user.click(within(offer).getByRole("button", { name: "跳过此版本" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    first.unmount();

    const second = await start();
    await passSilentDelay();
    expect(fake.platform.checkUpdate).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await second.choose("检查更新");
    expect(await screen.findByText("发现新版本")).toBeInTheDocument();
    expect(screen.queryByText("已是最新版本")).not.toBeInTheDocument();
  });

  it("downloads with progress and restarts once installed", async () => {
    fake.platform.checkUpdate.mockResolvedValue({ version: "1.7.0", currentVersion: "1.6.3", body: "" });
    fake.platform.downloadAndInstallUpdate.mockImplementation(async (onEvent) => {
      onEvent({ event: "Started", data: { contentLength: 2048 } });
      onEvent({ event: "Progress", data: { chunkLength: 2048 } });
      onEvent({ event: "Finished" });
    });
    const { user } = await start();
    await passSilentDelay();
    expect(await screen.findByText("暂无更新说明")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "立即更新" }));
    expect(await screen.findByText("正在安装更新")).toBeInTheDocument();
    expect(fake.platform.restart).toHaveBeenCalled();
  });
});

describe("the welcome dialog", () => {
  it("appears on the first start only, and 使用指南 brings it back", async () => {
    const first = await start();
    const welcome = await screen.findByRole("dialog", { name: "欢迎使用Tallyvane" });
    expect(within(welcome).getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual([
      "拖拽即用",
      "智能提取",
      "重复检测",
      "购买方校验",
    ]);
    await first.user.click(within(welcome).getByRole("button", { name: "开始使用" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(fake.store.value("tallyvane-onboarding")).toEqual({ version: 1, hasSeenWelcome: true });
    first.unmount();

    const second = await start();
    await screen.findByRole("button", { name: "菜单" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await second.choose("使用指南");
    expect(screen.getByRole("dialog", { name: "欢迎使用Tallyvane" })).toBeInTheDocument();
  });

  it("is marked seen when closed by a click outside", async () => {
    const { user } = await start();
    const welcome = await screen.findByRole("dialog", { name: "欢迎使用Tallyvane" });
    await user.click(welcome.parentElement!);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(fake.store.value("tallyvane-onboarding")).toEqual({ version: 1, hasSeenWelcome: true });
  });

  it("keeps an unreadable onboarding record as not seen", async () => {
    fake.store.seedValue("tallyvane-onboarding", { version: 2, hasSeenWelcome: true });
    await start();
    expect(await screen.findByRole("dialog", { name: "欢迎使用Tallyvane" })).toBeInTheDocument();
  });
});

describe("the contact panel and the changelog from the menu", () => {
  beforeEach(welcomeSeen);

  it("shows the support QR code with its hints, closed by the cross or the button", async () => {
    const { choose, user } = await start();
    await choose("联系客服");
    const panel = screen.getByRole("dialog", { name: "联系客服" });
    const code = within(panel).getByRole("img", { name: "客服二维码" });
    expect(code).toHaveAttribute("width", "180");
    expect(within(panel).getByText("使用微信扫一扫")).toBeInTheDocument();
    expect(within(panel).getByText("工作日 9:00-18:00 在线服务")).toBeInTheDocument();
    const [cross, button] = within(panel).getAllByRole("button", { name: "关闭" });
    await user.click(cross);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await choose("联系客服");
    await user.click(within(screen.getByRole("dialog")).getAllByRole("button", { name: "关闭" })[1]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(button).not.toBeInTheDocument();
  });

  it("opens the changelog with its entries", async () => {
    fake.on("get_changelog", () => [{ version: "1.6.3", date: "2025-03-01", sections: [{ category: "Added", items: ["导出 Excel"] }] }]);
    const { choose } = await start();
    await choose("更新记录");
    const dialog = screen.getByRole("dialog", { name: "更新记录" });
    expect(await within(dialog).findByText("导出 Excel")).toBeInTheDocument();
    expect(within(dialog).getByText("✨ Added")).toBeInTheDocument();
  });
});

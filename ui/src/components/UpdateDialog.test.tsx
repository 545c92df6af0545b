import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { NO_PROGRESS, type DownloadProgress, type UpdateStatus } from "../lib/updates";
import { UpdateDialog } from "./UpdateDialog";

function show(status: UpdateStatus, fields: { progress?: DownloadProgress; isWindows?: boolean; notes?: string; errorMessage?: string } = {}) {
  const actions = { onStart: vi.fn(), onSkip: vi.fn(), onRemindLater: vi.fn(), onClose: vi.fn() };
  render(
    <UpdateDialog
      open
      updateInfo={{ version: "1.7.0", notes: fields.notes ?? "修复若干问题", currentVersion: "1.6.3" }}
      status={status}
      progress={fields.progress ?? NO_PROGRESS}
      errorMessage={fields.errorMessage ?? null}
      isWindows={fields.isWindows ?? false}
      {...actions}
    />,
  );
  return actions;
}

const layer = () => screen.getByRole("dialog").parentElement!;

describe("the update dialog", () => {
  it("offers the version with its notes and the three choices", async () => {
    const user = userEvent.setup();
    const actions = show("available");
    expect(screen.getByText("发现新版本")).toBeInTheDocument();
    expect(screen.getByText("v1.7.0")).toBeInTheDocument();
    expect(screen.getByText("更新内容")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "立即更新" }));
    await user.click(screen.getByRole("button", { name: "稍后提醒" }));
    await user.click(screen.getByRole("button", { name: "跳过此版本" }));
    expect(actions.onStart).toHaveBeenCalledTimes(1);
    expect(actions.onRemindLater).toHaveBeenCalledTimes(1);
    expect(actions.onSkip).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("button", { name: "关闭" })).not.toBeInTheDocument();
  });

  it("shows release notes from the feed as text with their line breaks, never as markup", () => {
    const notes = '<img src=x onerror="alert(1)"><b>加粗</b>\n第二行';
    show("available", { notes });
    const shown = screen.getByText((_, el) => el?.textContent === notes && el.tagName === "P");
    expect(shown.querySelector("img, b")).toBeNull();
    expect(shown).toHaveClass("whitespace-pre-wrap");
  });

  it.each<[string, DownloadProgress, string, string | null]>([
    ["a known size", { downloaded: 1_572_864, total: 3 * 1024 * 1024, percent: 50 }, "50%", "(1.5 MB / 3.0 MB)"],
    ["small sizes", { downloaded: 1023, total: 2048, percent: 50 }, "50%", "(1023 B / 2.0 KB)"],
    ["an unknown size", { downloaded: 5000, total: null, percent: 0 }, "0%", null],
  ])("shows the download of %s", (_what, progress, percent, sizes) => {
    show("downloading", { progress });
    expect(screen.getByText("正在下载更新")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", String(progress.percent));
    expect(screen.getByText(percent, { exact: false })).toBeInTheDocument();
    if (sizes) expect(screen.getByText(sizes)).toBeInTheDocument();
    else expect(screen.queryByText(/\//)).not.toBeInTheDocument();
  });

  it.each<[UpdateStatus, boolean, string, string]>([
    ["downloading", false, "正在下载更新", "请勿关闭应用，下载完成后将自动安装"],
    ["downloading", true, "正在下载更新", "请勿关闭应用，下载完成后将自动关闭并安装更新"],
    ["installing", false, "正在安装更新", "安装完成后应用将自动重启"],
    ["installing", true, "正在安装更新", "应用即将关闭，安装完成后将自动启动新版本"],
  ])("while %s (Windows: %s) says %s with its hint", (status, isWindows, title, hint) => {
    show(status, { isWindows });
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByText(hint)).toBeInTheDocument();
  });

  it("tells a failure in red and offers 重试 and 关闭", async () => {
    const user = userEvent.setup();
    const actions = show("error", { errorMessage: "签名校验失败" });
    expect(screen.getByText("更新失败")).toBeInTheDocument();
    expect(screen.getByText("签名校验失败")).toHaveClass("text-red-600");
    await user.click(screen.getByRole("button", { name: "重试" }));
    await user.click(screen.getByRole("button", { name: "关闭" }));
    expect(actions.onStart).toHaveBeenCalledTimes(1);
    expect(actions.onClose).toHaveBeenCalledTimes(1);
  });

  it.each<[UpdateStatus, boolean]>([
    ["available", true],
    ["error", true],
    ["downloading", false],
    ["installing", false],
  ])("a click outside the card while %s postpones: %s", async (status, postpones) => {
    const user = userEvent.setup();
    const actions = show(status);
    await user.click(screen.getByRole("dialog"));
    expect(actions.onRemindLater).not.toHaveBeenCalled();
    await user.click(layer());
    expect(actions.onRemindLater).toHaveBeenCalledTimes(postpones ? 1 : 0);
  });

  it.each<UpdateStatus>(["idle", "checking"])("is an empty card while %s", (status) => {
    show(status);
    expect(screen.getByRole("dialog")).toBeEmptyDOMElement();
  });

  it("is absent while closed", () => {
    render(
      <UpdateDialog open={false} updateInfo={null} status="available" progress={NO_PROGRESS} errorMessage={null} isWindows={false}
        onStart={() => {}} onSkip={() => {}} onRemindLater={() => {}} onClose={() => {}} />,
    );
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });
});

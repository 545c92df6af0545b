import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { PlatformProvider } from "../platform";
import { createFakePlatform, deferred, type FakePlatform } from "../test/fakePlatform";
import { ChangelogDialog, sectionIcon, type ChangelogVersion } from "./ChangelogDialog";

const entries: ChangelogVersion[] = [
  {
    version: "1.6.3",
    date: "2025-03-01",
    sections: [
      { category: "Fixed", items: ["修复金额识别", "修复压缩包乱码"] },
      { category: "Notes", items: ["其他说明"] },
    ],
  },
  { version: "1.6.2", date: "2025-02-01", sections: [{ category: "Added", items: ["支持 RAR"] }] },
];

/** The dialog behind a button that opens it, as the menu does. */
function Harness() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      <ChangelogDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}

function mount(fake: FakePlatform) {
  render(
    <PlatformProvider platform={fake.platform}>
      <Harness />
    </PlatformProvider>,
  );
  const user = userEvent.setup();
  return {
    user,
    open: () => user.click(screen.getByRole("button", { name: "打开" })),
    close: () => user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "关闭" })),
    changelogCalls: () => fake.calls.filter((c) => c.command === "get_changelog").length,
  };
}

describe("section icons", () => {
  it.each([
    ["Added", "✨"],
    ["Changed", "🔄"],
    ["Fixed", "🐛"],
    ["Removed", "🗑️"],
    ["Deprecated", "⚠️"],
    ["Security", "🔒"],
    ["Notes", "📋"],
    ["fixed", "📋"],
    ["toString", "📋"],
  ])("%s has %s", (category, icon) => {
    expect(sectionIcon(category)).toBe(icon);
  });
});

describe("the changelog dialog", () => {
  it("lists every entry in the order answered, with sections, icons and bulleted items", async () => {
    const fake = createFakePlatform();
    fake.on("get_changelog", () => entries);
    const { open } = mount(fake);
    await open();
    const dialog = screen.getByRole("dialog", { name: "更新记录" });
    expect(await within(dialog).findByText("v1.6.3")).toBeInTheDocument();
    const versions = within(dialog).getAllByRole("heading", { level: 3 }).map((h) => h.textContent);
    expect(versions).toEqual(["v1.6.3", "v1.6.2"]);
    expect(within(dialog).getByText("2025-03-01")).toBeInTheDocument();
    const sections = within(dialog).getAllByRole("heading", { level: 4 }).map((h) => h.textContent);
    expect(sections).toEqual(["🐛 Fixed", "📋 Notes", "✨ Added"]);
    expect(within(dialog).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "•修复金额识别",
      "•修复压缩包乱码",
      "•其他说明",
      "•支持 RAR",
    ]);
  });

  it("shows 加载中... while asking, then keeps the entries without asking again", async () => {
    const fake = createFakePlatform();
    const answer = deferred<ChangelogVersion[]>();
    fake.on("get_changelog", () => answer.promise);
    const { open, close, changelogCalls } = mount(fake);
    await open();
    expect(screen.getByText("加载中...")).toBeInTheDocument();
    answer.resolve(entries);
    expect(await screen.findByText("v1.6.2")).toBeInTheDocument();
    await close();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await open();
    expect(screen.getByText("v1.6.2")).toBeInTheDocument();
    expect(changelogCalls()).toBe(1);
  });

  it("shows a failure's text unchanged in red and asks again on the next opening", async () => {
    const fake = createFakePlatform();
    fake.on("get_changelog", () => Promise.reject("Failed to read changelog: not found"));
    const { open, close, changelogCalls } = mount(fake);
    await open();
    expect(await screen.findByText("Failed to read changelog: not found")).toHaveClass("text-red-600");
    await close();
    fake.on("get_changelog", () => entries);
    await open();
    expect(await screen.findByText("v1.6.3")).toBeInTheDocument();
    expect(screen.queryByText(/Failed/)).not.toBeInTheDocument();
    expect(changelogCalls()).toBe(2);
  });

  it("says 暂无更新记录 for an empty answer and asks again next time", async () => {
    const fake = createFakePlatform();
    fake.on("get_changelog", () => []);
    const { open, close, changelogCalls } = mount(fake);
    await open();
    expect(await screen.findByText("暂无更新记录")).toBeInTheDocument();
    await close();
    await open();
    expect(await screen.findByText("暂无更新记录")).toBeInTheDocument();
    expect(changelogCalls()).toBe(2);
  });

  it("closes on a click outside the card", async () => {
    const fake = createFakePlatform();
    fake.on("get_changelog", () => entries);
    const { open, user } = mount(fake);
    await open();
    await user.click(screen.getByRole("dialog").parentElement!);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });
});

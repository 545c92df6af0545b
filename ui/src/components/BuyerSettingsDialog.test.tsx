import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import type { Buyer } from "../lib/types";
import { createFakePlatform, type FakePlatform } from "../test/fakePlatform";
import { renderApp } from "../test/renderApp";

const storedBuyers = () => (fake.store.value("tallyvane-buyer-settings") as { buyers: Buyer[] } | null)?.buyers ?? [];

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform();
});

async function openSettings(user: ReturnType<typeof userEvent.setup>) {
  await user.click(await screen.findByRole("button", { name: "菜单" }));
  await user.click(screen.getByRole("menuitem", { name: /购买方设置/ }));
  return screen.getByRole("dialog", { name: "购买方设置" });
}

describe("buyer settings", () => {
  it.each([
    ["14 characters", "91110108MA01AB", false],
    ["a hyphen", "911101-08MA01ABCD", false],
    ["21 characters", "91110108MA01ABCD2X123", false],
    ["15 characters", "91110108MA01ABC", true],
    ["20 characters", "91110108MA01ABCD2X12", true],
  ])("a tax id of %s enables adding: %s", async (_what, taxId, enabled) => {
    const user = userEvent.setup();
    renderApp(fake);
    const dialog = await openSettings(user);
    await user.click(within(dialog).getByRole("button", { name: "+ 添加购买方" }));
    await user.type(within(dialog).getByPlaceholderText("购买方名称"), "星河科技");
    await user.type(within(dialog).getByPlaceholderText("纳税人识别号（15-20位）"), taxId);
    const add = within(dialog).getByRole("button", { name: "添加" });
    if (enabled) expect(add).toBeEnabled();
    else expect(add).toBeDisabled();
    expect(within(dialog).getByPlaceholderText("纳税人识别号（15-20位）")).toHaveAttribute("aria-invalid", String(!enabled));
  });

  it("adds a buyer trimmed and upper-cased, edits it and deletes it after confirmation", async () => {
    const user = userEvent.setup();
    renderApp(fake);
    const dialog = await openSettings(user);
    expect(within(dialog).getByText("暂无购买方信息")).toBeInTheDocument();

    await user.click(within(dialog).getByRole("button", { name: "+ 添加购买方" }));
    expect(within(dialog).getByPlaceholderText("购买方名称")).toHaveFocus();
    await user.type(within(dialog).getByPlaceholderText("购买方名称"), "  北京星河科技有限公司 ");
    const taxField = within(dialog).getByPlaceholderText("纳税人识别号（15-20位）");
    await user.type(taxField, " 91110108ma01abcd2x");
    expect(taxField).toHaveValue(" 91110108MA01ABCD2X");
    await user.click(within(dialog).getByRole("button", { name: "添加" }));
    expect(storedBuyers()).toEqual([expect.objectContaining({ name: "北京星河科技有限公司", taxId: "91110108MA01ABCD2X" })]);

    await user.click(within(dialog).getByRole("button", { name: "编辑" }));
    const name = within(dialog).getByPlaceholderText("购买方名称");
    expect(name).toHaveValue("北京星河科技有限公司");
    await user.clear(name);
    await user.click(within(dialog).getByRole("button", { name: "保存" }));
    expect(storedBuyers()[0].name).toBe("北京星河科技有限公司");
    await user.type(name, "   ");
    expect(within(dialog).getByRole("button", { name: "保存" })).toBeDisabled();
    await user.clear(name);
    await user.type(name, "北京星河");
    await user.click(within(dialog).getByRole("button", { name: "保存" }));
    expect(storedBuyers()[0].name).toBe("北京星河");

    await user.click(within(dialog).getByRole("button", { name: "删除" }));
    await user.click(within(dialog).getByRole("button", { name: "取消" }));
    expect(storedBuyers()).toHaveLength(1);
    await user.click(within(dialog).getByRole("button", { name: "删除" }));
    await user.click(within(dialog).getByRole("button", { name: "确认删除?" }));
    expect(storedBuyers()).toEqual([]);
  });

  it("keeps one deletion waiting at a time", async () => {
    fake.store.seedValue("tallyvane-buyer-settings", {
      version: 1,
      buyers: [
        { id: "b1", name: "甲", taxId: "111111111111111" },
        { id: "b2", name: "乙", taxId: "222222222222222" },
      ],
    });
    const user = userEvent.setup();
    renderApp(fake);
    const dialog = await openSettings(user);
    const cards = within(dialog).getAllByTestId("buyer-card");
    await user.click(within(cards[0]).getByRole("button", { name: "删除" }));
    await user.click(within(cards[1]).getByRole("button", { name: "删除" }));
    expect(within(dialog).getAllByRole("button", { name: "确认删除?" })).toHaveLength(1);
    expect(within(within(dialog).getAllByTestId("buyer-card")[1]).getByRole("button", { name: "确认删除?" })).toBeInTheDocument();
  });
});

describe("demo mode", () => {
  it("is unlocked by five clicks on the version label and then blurs buyer texts", async () => {
    fake.store.seedValue("tallyvane-buyer-settings", {
      version: 1,
      buyers: [{ id: "b1", name: "甲公司", taxId: "111111111111111" }],
    });
    const user = userEvent.setup();
    renderApp(fake);
    const label = await screen.findByTestId("version-label");
    expect(label).toHaveTextContent("v1.6.3");
    let dialog = await openSettings(user);
    expect(within(dialog).queryByRole("switch")).not.toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "关闭" }));

    for (let i = 0; i < 4; i++) await user.click(label);
    expect(fake.store.value("tallyvane-demo-mode")).toBeNull();
    await user.click(label);
    expect(fake.store.value("tallyvane-demo-mode")).toEqual({ version: 1, enabled: false, unlocked: true });

    dialog = await openSettings(user);
    const toggle = within(dialog).getByRole("switch", { name: "演示模式" });
    expect(within(dialog).getByText("甲公司")).not.toHaveAttribute("data-blurred");
    await user.click(toggle);
    expect(toggle).toHaveAttribute("aria-checked", "true");
    expect(within(dialog).getByText("甲公司")).toHaveAttribute("data-blurred", "true");
    expect(fake.store.value("tallyvane-demo-mode")).toEqual({ version: 1, enabled: true, unlocked: true });
  });
});

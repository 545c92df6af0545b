import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { HistoryRecord } from "../lib/types";
import { deferred, type FakePlatform } from "../test/fakePlatform";
import { folder, invoice, record, result } from "../test/fixtures";
import { renderMainArea } from "../test/renderMainArea";
import { readWorkbook } from "../test/xlsx";

const twoFolders = result(
  folder("一月", [invoice({ file_name: "b.pdf", amount: 20 }), invoice({ file_name: "c.pdf", amount: 5 })]),
  folder("二月", [invoice({ file_name: "a.pdf", amount: 70 })]),
);

function show(rec: HistoryRecord) {
  return renderMainArea(rec);
}

const exportButton = () => screen.getByRole("button", { name: /导出 Excel|导出中/ });

describe("the export button", () => {
  it("writes the invoices in result order whatever the list's sort, then says 导出成功", async () => {
    const user = userEvent.setup();
    const fake = show(record("r", twoFolders, { sourceName: "票据:一月" }));
    fake.platform.saveDialog.mockResolvedValue("/home/u/out.xlsx");
    await user.click(screen.getByRole("button", { name: /金额/ }));
    await user.click(exportButton());
    expect(await screen.findByText("导出成功")).toBeInTheDocument();
    expect(fake.platform.saveDialog.mock.calls[0][0].defaultPath).toMatch(/^票据_一月_发票明细_/);
    const [path, bytes] = fake.platform.writeFile.mock.calls[0];
    expect(path).toBe("/home/u/out.xlsx");
    const rows = readWorkbook(bytes).rows;
    expect(rows.map((row) => row[1].value)).toEqual(["文件名", "b.pdf", "c.pdf", "a.pdf", "3 项"]);
    expect(rows.map((row) => row[0].value)).toEqual(["序号", 1, 2, 3, "合计"]);
  });

  it("shows 导出中... and stays disabled until the export ends", async () => {
    const user = userEvent.setup();
    const fake = show(record("r", twoFolders));
    const path = deferred<string | null>();
    fake.platform.saveDialog.mockReturnValue(path.promise);
    await user.click(exportButton());
    expect(exportButton()).toHaveTextContent("导出中...");
    expect(exportButton()).toBeDisabled();
    path.resolve(null);
    await waitFor(() => expect(exportButton()).toHaveTextContent("导出 Excel"));
    expect(exportButton()).toBeEnabled();
  });

  it.each<[string, string | null, (fake: FakePlatform) => void]>([
    ["a cancelled dialog", null, () => {}],
    ["a failed dialog", "导出失败: 对话框不可用", (fake) => fake.platform.saveDialog.mockRejectedValue(new Error("对话框不可用"))],
    [
      "a refused write",
      "导出失败: 路径不在允许范围内",
      (fake) => {
        fake.platform.saveDialog.mockResolvedValue("/x.xlsx");
        fake.platform.writeFile.mockRejectedValue("路径不在允许范围内");
      },
    ],
  ])("after %s tells %s and frees the button", async (_what, told, arrange) => {
    const user = userEvent.setup();
    const fake = show(record("r", twoFolders));
    arrange(fake);
    await user.click(exportButton());
    await waitFor(() => expect(exportButton()).toBeEnabled());
    if (told) expect(await screen.findByText(told)).toBeInTheDocument();
    expect(screen.queryByText("导出成功")).not.toBeInTheDocument();
  });

  it("refuses a record without invoices before any dialog", async () => {
    const user = userEvent.setup();
    const fake = show(record("r", result(folder("空", []))));
    await user.click(exportButton());
    expect(await screen.findByText("没有可导出的发票数据")).toBeInTheDocument();
    expect(fake.platform.saveDialog).not.toHaveBeenCalled();
  });

  it("is absent in the category view and back in the list view", async () => {
    const user = userEvent.setup();
    show(record("r", twoFolders));
    await user.click(screen.getByRole("button", { name: "分类", pressed: false }));
    expect(screen.queryByRole("button", { name: /导出/ })).not.toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "列表", pressed: false }));
    expect(exportButton()).toBeInTheDocument();
  });
});

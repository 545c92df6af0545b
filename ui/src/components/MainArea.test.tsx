import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { Buyer, HistoryRecord } from "../lib/types";
import { folder, invoice, record, result } from "../test/fixtures";
import { renderMainArea } from "../test/renderMainArea";

const buyer: Buyer = { id: "b1", name: "星河科技", taxId: "91110108MA01ABCD2X" };

const analysis = {
  ...result(
    folder("一月", [
      invoice({ file_name: "b.pdf", amount: 20, invoice_number: "1", category: "交通", buyer_name: "星河科技", buyer_tax_id: "91110108MA01ABCD2X" }),
      invoice({ file_name: "a.pdf", amount: null, invoice_number: "2", category: "餐饮", buyer_name: "别家", buyer_tax_id: "91440101MA5ABCDE1F" }),
    ]),
    folder("二月", [invoice({ file_name: "c.pdf", amount: 5, invoice_number: null, category: null })]),
  ),
  skipped_files: [
    { file_name: "说明.txt", file_path: "/invoices/说明.txt", extension: ".txt" },
    { file_name: "README", file_path: "/invoices/README", extension: "" },
  ],
  total_skipped: 2,
};

function show(rec: HistoryRecord, others: HistoryRecord[] = [], buyers: Buyer[] = [buyer]) {
  return renderMainArea(rec, others, buyers);
}

const bodyRows = () => within(screen.getAllByRole("rowgroup")[1]).getAllByRole("row");
const fileNames = () => bodyRows().map((row) => within(row).getAllByRole("cell")[1].textContent);

describe("the record view", () => {
  it("summarises the record", () => {
    show(record("r", analysis, { sourceName: "一月票据" }));
    expect(screen.getByText("¥25.00", { selector: "div" })).toBeInTheDocument();
    expect(screen.getByText("67%")).toBeInTheDocument();
    expect(screen.getByText("识别率 (2/3)")).toBeInTheDocument();
    expect(screen.getByText("1 个发票需要人工核对")).toBeInTheDocument();
    expect(screen.getByText("匹配购买方：")).toBeInTheDocument();
  });

  it("lists skipped files when expanded", async () => {
    show(record("r", analysis));
    expect(screen.queryByText("说明.txt")).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: /个文件未被识别/ }));
    expect(screen.getByText("说明.txt")).toBeInTheDocument();
    expect(screen.getByText("无扩展名")).toBeInTheDocument();
    expect(screen.getByText("收起 ▲")).toBeInTheDocument();
  });

  it("sorts by the clicked header and numbers rows in the shown order", async () => {
    const user = userEvent.setup();
    show(record("r", analysis));
    expect(fileNames()).toEqual(["a.pdf", "b.pdf", "c.pdf"]);
    await user.click(screen.getByRole("button", { name: "金额" }));
    expect(fileNames()).toEqual(["a.pdf", "c.pdf", "b.pdf"]);
    await user.click(screen.getByRole("button", { name: /金额/ }));
    expect(fileNames()).toEqual(["b.pdf", "c.pdf", "a.pdf"]);
    expect(screen.getByRole("button", { name: "金额 ↓" })).toBeInTheDocument();
    expect(bodyRows().map((row) => within(row).getAllByRole("cell")[0].textContent)).toEqual(["1", "2", "3"]);
    expect(screen.getByText("(3 项)")).toBeInTheDocument();
  });

  it("marks review, duplicates, buyers and pins the actions column", () => {
    const older = record("old", result(folder("旧", [invoice({ file_name: "old.pdf", file_path: "/x/old.pdf", invoice_number: "1" })])), {
      sourceName: "旧记录",
    });
    show(record("r", analysis), [older]);
    const [a, b, c] = bodyRows();
    expect(a).toHaveTextContent("待核对");
    expect(within(a).getByText("不匹配")).toHaveAttribute("title", "购买方不匹配\n名称: 别家\n税号: 91440101MA5ABCDE1F");
    expect(within(b).getByText("重复")).toHaveAttribute("title", "重复发票！与以下文件重复：\n• 旧记录/old.pdf");
    expect(b).toHaveAttribute("data-duplicate", "true");
    expect(within(b).getByText("匹配")).toBeInTheDocument();
    expect(within(c).getAllByText("-")).toHaveLength(3);
    expect(within(c).getByText("其他")).toBeInTheDocument();
    const actions = within(a).getAllByRole("cell").at(-1)!;
    expect(actions).toHaveStyle({ position: "sticky", right: "0px" });
  });

  it("shows -- for buyers without a check and opens PDFs, reporting a failure in a message box", async () => {
    const fake = show(record("r", analysis), [], []);
    expect(within(bodyRows()[0]).getByText("--")).toBeInTheDocument();
    fake.platform.openPath.mockRejectedValueOnce("No application knows how to open");
    await userEvent.click(within(bodyRows()[0]).getByRole("button", { name: "打开" }));
    expect(fake.platform.openPath).toHaveBeenCalledWith("/invoices/a.pdf");
    expect(fake.platform.message).toHaveBeenCalledWith('无法打开文件 "a.pdf"\n\n错误信息: No application knows how to open', {
      title: "打开失败",
      kind: "error",
    });
  });

  it("disables opening for archive records", () => {
    show(record("r", analysis, { sourceType: "zip" }));
    for (const button of screen.getAllByRole("button", { name: "打开" })) {
      expect(button).toBeDisabled();
      expect(button).toHaveAttribute("title", "压缩包来源，文件已删除");
    }
  });

  it("groups by category, collapsed at first, largest total first", async () => {
    const user = userEvent.setup();
    show(record("r", analysis));
    await user.click(screen.getByRole("button", { name: "分类", pressed: false }));
    const headers = screen.getAllByRole("button", { expanded: false });
    expect(headers.map((h) => h.textContent)).toEqual(["▶交通(1 张)¥20.00", "▶其他(1 张)¥5.00", "▶餐饮(1 张)¥0.00"]);
    expect(screen.getByText("(3 张发票，3 个分类)")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "全部展开" }));
    expect(screen.getByRole("button", { name: "全部折叠" })).toBeInTheDocument();
    expect(screen.getByText("a.pdf")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "列表", pressed: false }));
    await user.click(screen.getByRole("button", { name: "分类", pressed: false }));
    expect(screen.queryByText("a.pdf")).not.toBeInTheDocument();
  });

  it("opens each view at its top, whatever the other view was scrolled to", async () => {
    const user = userEvent.setup();
    show(record("r", analysis));
    const scroller = (element: HTMLElement) => element.closest<HTMLElement>(".overflow-auto")!;
    scroller(screen.getByRole("table")).scrollTop = 400;
    await user.click(screen.getByRole("button", { name: "分类", pressed: false }));
    const expandAll = screen.getByRole("button", { name: "全部展开" });
    expect(scroller(expandAll).scrollTop).toBe(0);
    scroller(expandAll).scrollTop = 400;
    await user.click(screen.getByRole("button", { name: "列表", pressed: false }));
    expect(scroller(screen.getByRole("table")).scrollTop).toBe(0);
  });

  it("shows 暂无发票数据 for a record without invoices", () => {
    show(record("r", result()));
    expect(screen.getByText("暂无发票数据")).toBeInTheDocument();
  });
});

import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { Buyer, HistoryRecord } from "../lib/types";
import { folder, invoice, record, result } from "../test/fixtures";
import { renderMainArea, renderMainAreaIn } from "../test/renderMainArea";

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

// The list's rows, each with the cells of its scrolling columns and its cell of the pinned "操作" column.
const columnsBox = () => document.querySelector<HTMLElement>("[data-list-columns]")!;
const pinnedBody = () => document.querySelectorAll<HTMLElement>("[data-pinned]")[1];
const bodyRows = () => within(columnsBox()).getAllByRole("row");
const pinnedRows = () => within(pinnedBody()).getAllByRole("row");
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
    expect(screen.getByText(".txt")).toBeInTheDocument();
    expect(screen.getByText("无扩展名")).toBeInTheDocument();
    expect(screen.getByText("收起 ▲")).toBeInTheDocument();
  });

  it("shows why a file was skipped where the result gives a reason, and its extension where it gives none", async () => {
    const withReasons = {
      ...result(),
      skipped_files: [
        { file_name: "../../etc/passwd.pdf", file_path: "归档.zip/../../etc/passwd.pdf", extension: ".pdf", reason: "路径不安全，未解压" },
        { file_name: "\uFFFD.pdf", file_path: "归档.zip/\uFFFD.pdf", extension: ".pdf", reason: "文件名无法识别，未解压" },
        { file_name: "说明.txt", file_path: "/invoices/说明.txt", extension: ".txt", reason: null },
        { file_name: "旧.doc", file_path: "/invoices/旧.doc", extension: ".doc" },
      ],
      total_skipped: 4,
    };
    show(record("r", withReasons));
    await userEvent.click(screen.getByRole("button", { name: /个文件未被识别/ }));
    const rowOf = (name: string) => screen.getByText(name).closest("li")!;
    expect(rowOf("../../etc/passwd.pdf")).toHaveTextContent(/^路径不安全，未解压/);
    expect(within(rowOf("../../etc/passwd.pdf")).queryByText(".pdf")).not.toBeInTheDocument();
    expect(rowOf("\uFFFD.pdf")).toHaveTextContent(/^文件名无法识别，未解压/);
    expect(rowOf("说明.txt")).toHaveTextContent(/^\.txt/);
    expect(rowOf("旧.doc")).toHaveTextContent(/^\.doc/);
    expect(rowOf("../../etc/passwd.pdf")).toHaveAttribute("title", "归档.zip/../../etc/passwd.pdf");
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

  it("marks review, duplicates, buyers and pins the actions column beside the others", () => {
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
    expect(within(c).getByText("其他")).toHaveAttribute("title", "其他");
    // The pinned column is a table of its own beside the scrolling columns, one row per invoice, in the same order.
    expect(within(columnsBox()).queryByRole("button", { name: "打开" })).not.toBeInTheDocument();
    expect(pinnedRows()).toHaveLength(3);
    expect(pinnedBody()).toHaveStyle({ boxShadow: "-4px 0 8px -4px rgba(0,0,0,0.15)" });
    expect(pinnedRows().map((row) => row.getAttribute("data-row"))).toEqual(bodyRows().map((row) => row.getAttribute("data-row")));
    expect(pinnedRows()[1]).toHaveClass("bg-red-50");
  });

  it("shows 未识别, not 匹配, for an invoice without buyer name and tax id when buyers are checked, and -- without buyers", () => {
    const unread = result(
      folder("一月", [
        invoice({ file_name: "a.pdf", buyer_name: null, buyer_tax_id: null }),
        invoice({ file_name: "b.pdf", buyer_name: "", buyer_tax_id: "" }),
        invoice({ file_name: "c.pdf", buyer_name: "星河科技", buyer_tax_id: null }),
      ]),
    );
    show(record("r", unread));
    const [a, b, c] = bodyRows();
    for (const row of [a, b]) {
      expect(within(row).getByText("未识别")).toHaveAttribute("title", "购买方未识别，请核对");
      expect(within(row).queryByText("匹配")).not.toBeInTheDocument();
    }
    // A name without a tax id was checked, and does not match.
    expect(within(c).getByText("不匹配")).toBeInTheDocument();
    // Neither a match nor a mismatch: the count stays at the mismatch alone.
    expect(screen.getByText("购买方不匹配").previousSibling).toHaveTextContent("1");
  });

  it("shows -- for an invoice without buyer name and tax id when no buyer is checked", () => {
    show(record("r", result(folder("一月", [invoice({ file_name: "a.pdf" })]))), [], []);
    expect(within(bodyRows()[0]).getByText("--")).toBeInTheDocument();
    expect(screen.queryByText("未识别")).not.toBeInTheDocument();
  });

  it("shows 未识别 in the category view beside 重复, instead of 正常", async () => {
    const user = userEvent.setup();
    const unread = result(
      folder("一月", [
        invoice({ file_name: "a.pdf", invoice_number: "7", category: "交通" }),
        invoice({ file_name: "b.pdf", invoice_number: "7", category: "交通" }),
        invoice({ file_name: "c.pdf", category: "交通", buyer_name: "星河科技", buyer_tax_id: "91110108MA01ABCD2X" }),
      ]),
    );
    show(record("r", unread));
    await user.click(screen.getByRole("button", { name: "分类", pressed: false }));
    await user.click(screen.getByRole("button", { name: "全部展开" }));
    const rowOf = (name: string) => screen.getByText(name).closest("tr")!;
    expect(within(rowOf("a.pdf")).getByText("重复")).toBeInTheDocument();
    expect(within(rowOf("a.pdf")).getByText("未识别")).toHaveAttribute("title", "购买方未识别，请核对");
    expect(within(rowOf("a.pdf")).queryByText("正常")).not.toBeInTheDocument();
    expect(within(rowOf("c.pdf")).getByText("正常")).toBeInTheDocument();
  });

  it("shows the category view's 正常 for such an invoice when no buyer is checked", async () => {
    const user = userEvent.setup();
    show(record("r", result(folder("一月", [invoice({ file_name: "a.pdf" })]))), [], []);
    await user.click(screen.getByRole("button", { name: "分类", pressed: false }));
    await user.click(screen.getByRole("button", { name: "全部展开" }));
    expect(within(screen.getByText("a.pdf").closest("tr")!).getByText("正常")).toBeInTheDocument();
    expect(screen.queryByText("未识别")).not.toBeInTheDocument();
  });

  it("opens a PDF from the pinned column, reporting a failure in a message box", async () => {
    const fake = show(record("r", analysis));
    fake.platform.openPath.mockRejectedValueOnce("No application knows how to open");
    await userEvent.click(within(pinnedRows()[0]).getByRole("button", { name: "打开" }));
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
    const main = document.createElement("main");
    document.body.appendChild(main);
    renderMainAreaIn(main, record("r", analysis));
    // jsdom lays nothing out: the toolbar stands 400 px above the main area's top, as after scrolling down.
    const toolbarOf = () => screen.getByRole("button", { name: "列表" }).closest("div")!.parentElement!;
    vi.spyOn(main, "getBoundingClientRect").mockReturnValue(new DOMRect(0, 0, 800, 600));
    const place = () => vi.spyOn(toolbarOf(), "getBoundingClientRect").mockReturnValue(new DOMRect(0, -400, 800, 40));
    place();
    main.scrollTop = 1000;
    await user.click(screen.getByRole("button", { name: "分类", pressed: false }));
    expect(main.scrollTop).toBe(600);
    place();
    await user.click(screen.getByRole("button", { name: "列表", pressed: false }));
    expect(main.scrollTop).toBe(200);
    main.remove();
  });

  describe("a long list", () => {
    // 500 invoices, file names in the order of the result.
    const long = result(
      folder(
        "全年",
        Array.from({ length: 500 }, (_, i) => invoice({ file_name: `${String(i).padStart(3, "0")}.pdf`, amount: i, category: i % 2 ? "交通" : "餐饮" })),
      ),
    );
    const drawn = (box: HTMLElement) => [...box.querySelectorAll("tr[data-row]")].map((row) => Number(row.getAttribute("data-row")));
    const spacers = (box: HTMLElement) => [...box.querySelectorAll<HTMLElement>('tr[aria-hidden="true"]')].map((row) => parseFloat(row.style.height));
    const scrollTo = (top: number) => {
      const main = document.querySelector("main")!;
      main.scrollTop = top;
      act(() => void fireEvent.scroll(main));
    };

    it("draws the rows in sight and a few beyond, the same ones in both halves, and keeps the space of the others", () => {
      show(record("r", long));
      const rows = drawn(columnsBox());
      expect(rows.length).toBeGreaterThan(10);
      expect(rows.length).toBeLessThan(60);
      expect(rows).toEqual(rows.map((_, i) => i));
      expect(drawn(pinnedBody())).toEqual(rows);
      // Nothing above the first row; below the last, the height of the rows left out.
      expect(spacers(columnsBox())).toEqual([(500 - rows.length) * 37]);
      expect(screen.getByText("(500 项)")).toBeInTheDocument();
      expect(screen.getByText("¥124,750.00", { selector: "strong" })).toBeInTheDocument();

      scrollTo(300 * 37);
      const scrolled = drawn(columnsBox());
      expect(scrolled).toContain(300);
      expect(scrolled).not.toContain(0);
      expect(scrolled).toEqual(scrolled.map((_, i) => scrolled[0] + i));
      expect(drawn(pinnedBody())).toEqual(scrolled);
      expect(spacers(columnsBox())).toEqual([scrolled[0] * 37, (500 - scrolled.at(-1)! - 1) * 37]);
      // The row shows its own invoice and its place in the list.
      const row300 = columnsBox().querySelector('tr[data-row="300"]')!;
      expect(within(row300 as HTMLElement).getAllByRole("cell").map((cell) => cell.textContent).slice(0, 2)).toEqual(["301", "300.pdf"]);
    });

    it("shows the first rows of the new order after a sort", async () => {
      show(record("r", long));
      await userEvent.click(screen.getByRole("button", { name: "金额" }));
      await userEvent.click(screen.getByRole("button", { name: /金额/ }));
      expect(fileNames().slice(0, 3)).toEqual(["499.pdf", "498.pdf", "497.pdf"]);
      expect(bodyRows()[0]).toHaveAttribute("data-row", "0");
    });

    it("draws only the first rows of a large group in the category view", async () => {
      const user = userEvent.setup();
      show(record("r", long));
      await user.click(screen.getByRole("button", { name: "分类", pressed: false }));
      await user.click(screen.getByRole("button", { name: "全部展开" }));
      const groups = screen.getAllByRole("table");
      expect(groups).toHaveLength(2);
      for (const group of groups) {
        const body = group.querySelector("tbody")!;
        const rows = within(body).getAllByRole("row");
        expect(rows.length).toBeLessThan(60);
        expect(within(rows[0]).getAllByRole("cell")[0]).toHaveTextContent("1");
        expect(spacers(body)).toEqual([(250 - rows.length) * 37]);
      }
    });
  });

  it("shows 暂无发票数据 for a record without invoices", () => {
    show(record("r", result()));
    expect(screen.getByText("暂无发票数据")).toBeInTheDocument();
  });
});

import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HISTORY_SAVE_FAILED } from "../hooks/useHistory";
import type { AnalysisResult, HistoryRecord } from "../lib/types";
import { createFakePlatform, deferred, type FakePlatform } from "../test/fakePlatform";
import { folder, invoice, record, result } from "../test/fixtures";
import { renderApp } from "../test/renderApp";

const januaryResult = result(
  folder("一月", [
    invoice({
      file_name: "餐费.pdf",
      amount: 1000,
      invoice_number: "25110000000000000001",
      buyer_name: "北京星河科技有限公司",
      buyer_tax_id: "91110108MA01ABCD2X",
    }),
    invoice({
      file_name: "车费.pdf",
      amount: 234.5,
      invoice_number: "25110000000000000002",
      buyer_name: "广州珠江物流有限公司",
      buyer_tax_id: "91440101MA5ABCDE1F",
    }),
  ]),
);

const storedRecords = () => fake.store.history();

const seedHistory = (records: HistoryRecord[]) => fake.store.seedHistory(records);

const seedBuyers = () =>
  fake.store.seedValue("tallyvane-buyer-settings", {
    version: 1,
    buyers: [{ id: "b1", name: "北京星河科技有限公司", taxId: "91110108MA01ABCD2X" }],
  });

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

/** Lets the folder picker answer `path`, the count `count` and the analysis wait for the test. */
function folderRun(path: string, count: number) {
  const analysis = deferred<AnalysisResult>();
  fake.platform.openDialog.mockResolvedValue(path);
  fake.on("count_pdfs_in_folder", () => count);
  fake.on("analyze_folder", () => analysis.promise);
  return analysis;
}

async function startFolderFromDialog(user: ReturnType<typeof userEvent.setup>) {
  await user.click(await screen.findByRole("button", { name: "+ 新建分析" }));
  const dialog = screen.getByRole("dialog", { name: "新建分析" });
  await user.click(within(dialog).getByRole("button", { name: /选择文件夹/ }));
}

describe("an analysis run in the page", () => {
  it("counts, analyses with progress, stores the record and announces it", async () => {
    const user = userEvent.setup();
    const analysis = folderRun("/data/发票/一月", 2);
    renderApp(fake);
    await startFolderFromDialog(user);

    expect(fake.calls.map((c) => c.command)).toEqual(["count_pdfs_in_folder", "analyze_folder"]);
    expect(fake.calls[0].args).toEqual({ folderPath: "/data/发票/一月" });
    expect(await screen.findByText("正在准备分析...")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "处理中..." })).toBeDisabled();

    act(() => fake.emit("analysis-progress", { current: 1, total: 2, current_file: "餐费.pdf", percentage: 50 }));
    expect(screen.getByText("处理进度: 1/2")).toBeInTheDocument();
    expect(screen.getByText("正在处理: 餐费.pdf")).toBeInTheDocument();
    act(() => fake.emit("analysis-progress", { current: 2, total: 2, current_file: "车费.pdf", percentage: 100 }));
    // The card stays at the end until the command answers.
    expect(screen.getByText("100%")).toBeInTheDocument();

    await act(async () => analysis.resolve(januaryResult));

    expect(await screen.findByText("分析完成！共 2 个发票，总金额 ¥1,234.50")).toBeInTheDocument();
    const stored = storedRecords();
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      sourceType: "folder",
      sourcePath: "/data/发票/一月",
      sourceName: "一月",
      result: januaryResult,
    });
    expect(stored[0]).not.toHaveProperty("selectedBuyerIds");
    expect(screen.queryByRole("dialog", { name: "新建分析" })).not.toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "一月" })).toBeInTheDocument();
    expect(screen.getByText("识别率 (2/2)")).toBeInTheDocument();
    expect(screen.queryByText(/组重复发票/)).not.toBeInTheDocument();
  });

  it("warns about invoices already in the history, counting invoices of the new run", async () => {
    const user = userEvent.setup();
    seedHistory([record("old", januaryResult, { sourceName: "去年" })]);
    const analysis = folderRun("/data/一月", 2);
    renderApp(fake);
    await startFolderFromDialog(user);
    await act(async () => analysis.resolve(januaryResult));

    expect(await screen.findByText("发现 2 组重复发票，请检查")).toBeInTheDocument();
    // The record shown stays the one selected before the run.
    expect(screen.getByRole("heading", { name: "去年" })).toBeInTheDocument();
    expect(storedRecords().map((r) => r.sourceName)).toEqual(["一月", "去年"]);
  });

  it("raises no duplicate notice for numbers repeated only within the new result", async () => {
    const user = userEvent.setup();
    const twice = result(
      folder("一月", [
        invoice({ file_name: "a.pdf", invoice_number: "9" }),
        invoice({ file_name: "b.pdf", invoice_number: "9" }),
      ]),
    );
    const analysis = folderRun("/data/一月", 2);
    renderApp(fake);
    await startFolderFromDialog(user);
    await act(async () => analysis.resolve(twice));
    expect(await screen.findByText(/分析完成/)).toBeInTheDocument();
    expect(screen.queryByText(/组重复发票/)).not.toBeInTheDocument();
    // The record itself still shows both as duplicates.
    expect(screen.getByText("重复(张)").previousSibling).toHaveTextContent("2");
  });

  it("asks for buyers first when some are configured and warns about mismatches", async () => {
    const user = userEvent.setup();
    seedBuyers();
    const analysis = folderRun("/data/一月", 2);
    renderApp(fake);
    await startFolderFromDialog(user);

    const selection = await screen.findByRole("dialog", { name: "选择购买方" });
    expect(within(selection).getByText("已选 1/1")).toBeInTheDocument();
    expect(within(selection).getByText("取消全选")).toBeInTheDocument();
    expect(fake.calls).toEqual([]);
    await user.click(within(selection).getByRole("button", { name: "开始分析" }));
    await act(async () => analysis.resolve(januaryResult));

    expect(await screen.findByText("发现 1 个发票购买方不匹配，请检查")).toBeInTheDocument();
    expect(storedRecords()[0].selectedBuyerIds).toEqual(["b1"]);
    expect(fake.store.value("tallyvane-buyer-selection")).toEqual({ version: 1, selectedBuyerIds: ["b1"] });
  });

  it("runs without a buyer check when every buyer is unticked", async () => {
    const user = userEvent.setup();
    seedBuyers();
    const analysis = folderRun("/data/一月", 2);
    renderApp(fake);
    await startFolderFromDialog(user);
    const selection = await screen.findByRole("dialog", { name: "选择购买方" });
    await user.click(within(selection).getByText("取消全选"));
    await user.click(within(selection).getByRole("button", { name: "开始分析" }));
    await act(async () => analysis.resolve(januaryResult));

    expect(await screen.findByText(/分析完成/)).toBeInTheDocument();
    expect(screen.queryByText(/购买方不匹配，请检查/)).not.toBeInTheDocument();
    expect(storedRecords()[0]).not.toHaveProperty("selectedBuyerIds");
  });

  it("drops the source when the buyer selection is cancelled", async () => {
    const user = userEvent.setup();
    seedBuyers();
    folderRun("/data/一月", 2);
    renderApp(fake);
    await startFolderFromDialog(user);
    await user.click(within(await screen.findByRole("dialog", { name: "选择购买方" })).getByRole("button", { name: "取消" }));
    expect(fake.calls).toEqual([]);
    expect(fake.store.value("tallyvane-buyer-selection")).toBeNull();
    expect(screen.getByRole("dialog", { name: "新建分析" })).toBeInTheDocument();
  });

  it.each([
    ["a count failure, shown unchanged", () => Promise.reject("无效的文件夹路径"), "无效的文件夹路径"],
    ["no PDF", () => 0, "未找到 PDF 文件"],
  ])("stops at %s", async (_what, count, text) => {
    const user = userEvent.setup();
    fake.platform.openDialog.mockResolvedValue("/data/x");
    fake.on("count_pdfs_in_folder", count);
    renderApp(fake);
    await startFolderFromDialog(user);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(fake.calls.map((c) => c.command)).toEqual(["count_pdfs_in_folder"]);
    expect(storedRecords()).toEqual([]);
    expect(screen.getByRole("dialog", { name: "新建分析" })).toBeInTheDocument();
  });

  it("maps an analysis failure through the error texts and stores nothing", async () => {
    const user = userEvent.setup();
    const analysis = folderRun("/data/x", 3);
    renderApp(fake);
    await startFolderFromDialog(user);
    await act(async () => analysis.reject("无法打开 ZIP 文件: bad"));
    expect(await screen.findByText("无法打开 ZIP 文件，文件可能已损坏")).toBeInTheDocument();
    expect(storedRecords()).toEqual([]);
    expect(screen.getByRole("button", { name: "+ 新建分析" })).toBeEnabled();
  });

  it("analyses only the archive of a mixed file pick and names a file list by its count", async () => {
    const user = userEvent.setup();
    fake.on("count_pdfs_in_rar", () => 1);
    fake.on("analyze_rar", () => januaryResult);
    fake.on("analyze_files", () => januaryResult);
    fake.platform.openDialog.mockResolvedValueOnce(["/d/a.pdf", "/d/票据.tar.RAR", "/d/b.zip"]);
    renderApp(fake);
    await user.click(await screen.findByRole("button", { name: /选择文件$/ }));
    await screen.findByText(/分析完成/);
    expect(fake.calls.map((c) => c.command)).toEqual(["count_pdfs_in_rar", "analyze_rar"]);
    expect(storedRecords()[0]).toMatchObject({ sourceType: "rar", sourceName: "票据.tar.RAR" });
    expect(screen.getAllByRole("button", { name: "打开" })[0]).toBeDisabled();

    fake.platform.openDialog.mockResolvedValueOnce(["/d/a.PDF", "/d/readme.txt", "/d/b.pdf"]);
    await user.click(screen.getByRole("button", { name: "+ 新建分析" }));
    await user.click(within(screen.getByRole("dialog", { name: "新建分析" })).getByRole("button", { name: /选择文件$/ }));
    await waitFor(() => expect(storedRecords()).toHaveLength(2));
    expect(fake.calls.at(-1)).toEqual({ command: "analyze_files", args: { filePaths: ["/d/a.PDF", "/d/b.pdf"] } });
    expect(storedRecords()[0]).toMatchObject({ sourceType: "files", sourcePath: "2 个文件", sourceName: "2 个文件" });
  });
});

describe("drops", () => {
  it("shows the overlay while dragging and analyses the dropped PDFs", async () => {
    fake.on("analyze_files", () => januaryResult);
    renderApp(fake);
    await waitFor(() => expect(fake.listenerCount("drag-drop")).toBe(1));
    act(() => fake.emit("drag-over", { paths: [], position: { x: 1, y: 1 } }));
    expect(screen.getByTestId("drop-overlay")).toBeInTheDocument();
    expect(screen.getByText("松开以开始分析", { selector: "h2" })).toBeInTheDocument();
    act(() => fake.emit("drag-drop", { paths: ["/d/folder", "/d/a.pdf"], position: { x: 1, y: 1 } }));
    expect(screen.queryByTestId("drop-overlay")).not.toBeInTheDocument();
    await screen.findByText(/分析完成/);
    expect(fake.calls).toEqual([{ command: "analyze_files", args: { filePaths: ["/d/a.pdf"] } }]);
  });

  it("ignores drags and drops while a run is busy", async () => {
    const user = userEvent.setup();
    folderRun("/data/一月", 2);
    renderApp(fake);
    await startFolderFromDialog(user);
    await screen.findByText("正在准备分析...");
    act(() => fake.emit("drag-over", { paths: [], position: { x: 1, y: 1 } }));
    expect(screen.queryByTestId("drop-overlay")).not.toBeInTheDocument();
    act(() => fake.emit("drag-drop", { paths: ["/d/b.pdf"], position: { x: 1, y: 1 } }));
    expect(fake.calls.map((c) => c.command)).toEqual(["count_pdfs_in_folder", "analyze_folder"]);
  });
});

describe("the buyer gate", () => {
  it("lets a drop replace the source waiting for the buyer selection", async () => {
    const user = userEvent.setup();
    seedBuyers();
    fake.on("count_pdfs_in_zip", () => 1);
    fake.on("analyze_zip", () => januaryResult);
    renderApp(fake);
    await waitFor(() => expect(fake.listenerCount("drag-drop")).toBe(1));
    act(() => fake.emit("drag-drop", { paths: ["/d/a.pdf"], position: { x: 0, y: 0 } }));
    const selection = await screen.findByRole("dialog", { name: "选择购买方" });
    act(() => fake.emit("drag-drop", { paths: ["/d/票.zip"], position: { x: 0, y: 0 } }));
    expect(screen.getByRole("dialog", { name: "选择购买方" })).toBe(selection);
    await user.click(within(selection).getByRole("button", { name: "开始分析" }));
    await screen.findByText(/分析完成/);
    expect(fake.calls.map((c) => c.command)).toEqual(["count_pdfs_in_zip", "analyze_zip"]);
    expect(storedRecords()[0]).toMatchObject({ sourceType: "zip", sourceName: "票.zip" });
  });

  it("raises completion, duplicate and buyer notices for one run", async () => {
    seedBuyers();
    seedHistory([record("old", januaryResult)]);
    fake.on("count_pdfs_in_folder", () => 2);
    fake.on("analyze_folder", () => januaryResult);
    const user = userEvent.setup();
    renderApp(fake);
    await waitFor(() => expect(fake.listenerCount("drag-drop")).toBe(1));
    act(() => fake.emit("drag-drop", { paths: ["/data/二月"], position: { x: 0, y: 0 } }));
    await user.click(within(await screen.findByRole("dialog", { name: "选择购买方" })).getByRole("button", { name: "开始分析" }));
    expect(await screen.findByText("分析完成！共 2 个发票，总金额 ¥1,234.50")).toBeInTheDocument();
    expect(screen.getByText("发现 2 组重复发票，请检查")).toBeInTheDocument();
    expect(screen.getByText("发现 1 个发票购买方不匹配，请检查")).toBeInTheDocument();
  });
});

describe("a store that refuses writes", () => {
  it("keeps the new record on screen and tells the user it was not saved", async () => {
    const user = userEvent.setup();
    const analysis = folderRun("/data/一月", 2);
    renderApp(fake);
    await startFolderFromDialog(user);
    fake.store.state.refusal = "数据保存失败: database or disk is full (sqlite 13)";
    await act(async () => analysis.resolve(januaryResult));

    expect(await screen.findByText(HISTORY_SAVE_FAILED)).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "一月" })).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith(
      "[ERROR]",
      "Failed to save history to localStorage",
      "数据保存失败: database or disk is full (sqlite 13)",
    );
  });
});

import { useCallback, useState } from "react";
import { usePlatform } from "../platform";
import { buildExportRows, exportInvoicesToExcel } from "../lib/exportExcel";
import type { HistoryRecord } from "../lib/types";
import { useToast } from "./useToast";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The export of the shown record, with the flag that holds the button while it runs. */
export function useInvoiceExport() {
  const platform = usePlatform();
  const toast = useToast();
  const [exporting, setExporting] = useState(false);

  const exportRecord = useCallback(
    async (record: HistoryRecord | null) => {
      if (!record) return;
      const rows = buildExportRows(record.result);
      if (rows.length === 0) {
        toast.error("没有可导出的发票数据");
        return;
      }
      setExporting(true);
      try {
        if (await exportInvoicesToExcel(platform, rows, record.sourceName)) toast.success("导出成功");
      } catch (error) {
        toast.error(`导出失败: ${errorText(error)}`);
      } finally {
        setExporting(false);
      }
    },
    [platform, toast],
  );

  return { exporting, exportRecord };
}

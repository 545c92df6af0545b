import toast from "react-hot-toast";
import { getErrorMessage } from "../lib/errors";
import { formatMoney } from "../lib/format";

export const TOAST_OPTIONS = {
  duration: 3000,
  style: { background: "#363636", color: "#fff" },
  success: { iconTheme: { primary: "#10B981", secondary: "#fff" } },
  error: { iconTheme: { primary: "#EF4444", secondary: "#fff" } },
};

const INFO_STYLE = { background: "#EFF6FF", color: "#1D4ED8" };
const BUYER_WARNING_STYLE = { background: "#FFF7ED", color: "#C2410C" };

const service = {
  success: (text: string) => toast.success(text),
  error: (text: string) => toast.error(text),
  info: (text: string) => toast(text, { icon: "ℹ️", style: INFO_STYLE }),
  analysisComplete: (count: number, amount: number) =>
    toast.success(`分析完成！共 ${count} 个发票，总金额 ${formatMoney(amount)}`),
  duplicateWarning: (count: number) => toast.error(`发现 ${count} 组重复发票，请检查`),
  buyerMismatchWarning: (count: number) =>
    toast.error(`发现 ${count} 个发票购买方不匹配，请检查`, { icon: "⚠️", style: BUYER_WARNING_STYLE }),
};

export type ToastService = typeof service;

/** The page's toasts; every call shows a toast of its own. */
export function useToast(): ToastService {
  return service;
}

/** Shows a failure through the error-text map. */
export function showError(error: unknown) {
  toast.error(getErrorMessage(error));
}

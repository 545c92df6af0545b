// Command failures become user-facing texts through this ordered map: the
// first key found in the error text wins.
export const ERROR_MAP: ReadonlyArray<readonly [string, string]> = [
  ["网络请求失败", "网络连接失败，请检查网络后重试"],
  ["Network error", "网络连接失败，请检查网络后重试"],
  ["timeout", "请求超时，请稍后重试"],
  ["未找到PDF文件", "所选目录中没有发现 PDF 文件"],
  ["无效的文件夹路径", "文件夹路径无效，请重新选择"],
  ["无效的 ZIP 文件路径", "ZIP 文件路径无效，请重新选择"],
  ["无效的 RAR 文件路径", "RAR 文件路径无效，请重新选择"],
  ["无法打开 ZIP 文件", "无法打开 ZIP 文件，文件可能已损坏"],
  ["无法打开 RAR 文件", "无法打开 RAR 文件，文件可能已损坏"],
  ["验证码错误", "验证码错误，请重新输入"],
  ["验证码已过期", "验证码已过期，请重新获取"],
  ["解析响应失败", "服务器响应异常，请稍后重试"],
];

export const FALLBACK_ERROR_MESSAGE = "操作失败，请稍后重试";

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function getErrorMessage(error: unknown): string {
  const text = errorText(error);
  const hit = ERROR_MAP.find(([key]) => text.includes(key));
  if (hit) return hit[1];
  const first = text.charCodeAt(0);
  if (first >= 0x4e00 && first <= 0x9fa5 && text.length < 50) return text;
  return FALLBACK_ERROR_MESSAGE;
}

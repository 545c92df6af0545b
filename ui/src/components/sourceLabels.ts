import type { SourceType } from "../lib/types";

export const SOURCE_ICONS: Record<SourceType, string> = { folder: "📁", zip: "📦", rar: "📦", files: "📄" };
export const SOURCE_LABELS: Record<SourceType, string> = { folder: "文件夹", zip: "ZIP", rar: "RAR", files: "多选文件" };

// Records as the analysis commands answer them and as the page stores them.

export interface InvoiceResult {
  file_path: string;
  file_name: string;
  amount: number | null;
  match_type: string | null;
  error: string | null;
  needs_review: boolean;
  invoice_number: string | null;
  buyer_name: string | null;
  buyer_tax_id: string | null;
  category: string | null;
}

export interface FolderSummary {
  folder_path: string;
  folder_name: string;
  total_amount: number;
  file_count: number;
  success_count: number;
  failed_count: number;
  invoices: InvoiceResult[];
}

export interface SkippedFile {
  file_name: string;
  file_path: string;
  extension: string;
  /**
   * Why the file was skipped when it is more than a file that is not a PDF
   * (an archive entry left packed, such as "路径不安全，未解压"); null for an
   * ordinary non-PDF file. Results stored before the key existed lack it.
   */
  reason?: string | null;
}

export interface AnalysisResult {
  root_path: string;
  folders: FolderSummary[];
  grand_total: number;
  total_files: number;
  total_success: number;
  total_failed: number;
  skipped_files?: SkippedFile[];
  total_skipped?: number;
}

export interface AnalysisProgressPayload {
  current: number;
  total: number;
  current_file: string;
  percentage: number;
}

export type SourceType = "folder" | "zip" | "rar" | "files";

export interface HistoryRecord {
  id: string;
  timestamp: number;
  sourceType: SourceType;
  sourcePath: string;
  sourceName: string;
  result: AnalysisResult;
  selectedBuyerIds?: string[];
  remark?: string;
}

export interface Buyer {
  id: string;
  name: string;
  taxId: string;
}

export interface UserInfo {
  id: string;
  account: string;
  nickname: string;
}

export interface DuplicateFile {
  filePath: string;
  fileName: string;
  recordId?: string;
  sourceName: string;
}

export interface DuplicateGroup {
  invoiceId: string;
  files: DuplicateFile[];
}

export interface DuplicateResult {
  groups: DuplicateGroup[];
  currentDuplicateCount: number;
  historyDuplicateCount: number;
}

export interface BuyerMismatch {
  filePath: string;
  fileName: string;
  invoiceBuyerName: string | null;
  invoiceBuyerTaxId: string | null;
  sourceName: string;
}

export interface BuyerMismatchResult {
  mismatches: BuyerMismatch[];
  count: number;
}

export const EMPTY_BUYER_RESULT: BuyerMismatchResult = { mismatches: [], count: 0 };

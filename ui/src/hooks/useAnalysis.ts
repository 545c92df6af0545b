import { useCallback, useMemo, useState } from "react";
import type { Platform } from "../platform";
import { archiveKind, splitPickedFiles, type ArchiveKind } from "../lib/sources";
import type { AnalysisResult } from "../lib/types";
import { showError } from "./useToast";

/** The analysis commands of the page and the native pickers that feed them. */
export function useAnalysis(platform: Platform) {
  const [loading, setLoading] = useState(false);

  const analyse = useCallback(
    async <T,>(call: () => Promise<T>): Promise<T | null> => {
      setLoading(true);
      try {
        return await call();
      } catch (error) {
        showError(error);
        return null;
      } finally {
        setLoading(false);
      }
    },
    [],
  );

  const operations = useMemo(
    () => ({
      selectFolder: async () => {
        const answer = await platform.openDialog({ directory: true, multiple: false, title: "选择发票文件夹" });
        return typeof answer === "string" ? answer : null;
      },
      selectFiles: async () =>
        splitPickedFiles(
          await platform.openDialog({
            multiple: true,
            title: "选择发票文件",
            filters: [{ name: "发票文件", extensions: ["pdf", "zip", "rar"] }],
          }),
        ),
      countPdfsInFolder: (folderPath: string) => platform.invoke<number>("count_pdfs_in_folder", { folderPath }),
      countPdfsInArchive: (path: string) =>
        archiveKind(path) === "rar"
          ? platform.invoke<number>("count_pdfs_in_rar", { rarPath: path })
          : platform.invoke<number>("count_pdfs_in_zip", { zipPath: path }),
      analyzeFolder: (folderPath: string) =>
        analyse(() => platform.invoke<AnalysisResult>("analyze_folder", { folderPath })),
      analyzeFiles: (filePaths: string[]) =>
        analyse(() => platform.invoke<AnalysisResult>("analyze_files", { filePaths })),
      analyzeArchive: (path: string) =>
        analyse(async (): Promise<{ result: AnalysisResult; type: ArchiveKind }> => {
          const type = archiveKind(path);
          const result =
            type === "rar"
              ? await platform.invoke<AnalysisResult>("analyze_rar", { rarPath: path })
              : await platform.invoke<AnalysisResult>("analyze_zip", { zipPath: path });
          return { result, type };
        }),
    }),
    [platform, analyse],
  );

  return { loading, ...operations };
}

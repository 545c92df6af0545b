import { useCallback, useEffect, useRef, useState } from "react";
import type { Platform, UpdateOffer } from "../platform";
import { logger } from "../lib/logger";
import type { PageStore } from "../lib/storage";
import { advanceProgress, failureMessage, NO_PROGRESS, type DownloadProgress, type UpdateStatus } from "../lib/updates";
import type { ToastService } from "./useToast";

/** The update on offer as the dialog shows it. */
export interface UpdateInfo {
  version: string;
  notes: string;
  currentVersion: string;
}

export type CheckResult =
  | { status: "skipped" }
  | { status: "available"; version: string }
  | { status: "latest" }
  | { status: "error"; message: string };

/** Delay of the silent check after start-up. */
export const SILENT_CHECK_DELAY_MS = 2000;

/**
 * The update checker: a silent check shortly after start-up, forced checks
 * from the menu, download and installation of the update on offer, and the
 * version the user chose to skip (kept in `store`).
 */
export function useVersionCheck(platform: Platform, store: PageStore) {
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [showUpdateModal, setShowUpdateModal] = useState(false);
  const [status, setStatus] = useState<UpdateStatus>("idle");
  const [progress, setProgress] = useState<DownloadProgress>(NO_PROGRESS);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [isWindows, setIsWindows] = useState(false);
  const pending = useRef<UpdateOffer | null>(null);
  // True from the start of a download until it fails; a check meanwhile must not disturb it.
  const installing = useRef(false);
  const windowsRef = useRef(false);
  windowsRef.current = isWindows;

  const checkForUpdate = useCallback(
    async (force = false): Promise<CheckResult> => {
      if (installing.current && pending.current) {
        setShowUpdateModal(true);
        return { status: "available", version: pending.current.version };
      }
      setStatus("checking");
      setErrorMessage(null);
      try {
        const offer = await platform.checkUpdate();
        if (!offer) {
          setStatus("idle");
          return { status: "latest" };
        }
        if (!force && store.loadSkippedVersion() === offer.version) {
          setStatus("idle");
          return { status: "skipped" };
        }
        pending.current = offer;
        setUpdateInfo({ version: offer.version, notes: offer.body || "暂无更新说明", currentVersion: offer.currentVersion });
        setStatus("available");
        setShowUpdateModal(true);
        return { status: "available", version: offer.version };
      } catch (error) {
        const message = failureMessage(error, "未知错误");
        setStatus("error");
        setErrorMessage(message);
        logger.error("[VersionCheck] 检查更新失败:", error);
        return { status: "error", message };
      }
    },
    [platform, store],
  );

  useEffect(() => {
    let active = true;
    platform.platformName().then(
      (name) => {
        if (active) setIsWindows(name === "windows");
      },
      (error) => logger.error("[VersionCheck] 平台检测失败:", error),
    );
    const timer = setTimeout(() => void checkForUpdate(false), SILENT_CHECK_DELAY_MS);
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [platform, checkForUpdate]);

  const startDownloadAndInstall = useCallback(async () => {
    if (!pending.current) {
      logger.warn("[VersionCheck] 没有可用的更新");
      return;
    }
    if (installing.current) return;
    installing.current = true;
    setStatus("downloading");
    setProgress(NO_PROGRESS);
    try {
      await platform.downloadAndInstallUpdate((event) => {
        setProgress((current) => advanceProgress(current, event));
        if (event.event === "Finished") setStatus("installing");
      });
      // On Windows the installer finishes the update and starts the new version.
      if (windowsRef.current) await platform.exit(0);
      else await platform.restart();
    } catch (error) {
      installing.current = false;
      setStatus("error");
      setErrorMessage(failureMessage(error, "下载失败"));
      logger.error("[VersionCheck] 下载安装失败:", error);
    }
  }, [platform]);

  const hide = () => {
    setShowUpdateModal(false);
    setStatus("idle");
  };

  const skipVersion = useCallback(() => {
    if (updateInfo) void store.saveSkippedVersion(updateInfo.version);
    hide();
  }, [updateInfo, store]);

  const remindLater = useCallback(hide, []);

  const closeModal = useCallback(() => {
    setShowUpdateModal(false);
    setStatus((current) => (current === "downloading" || current === "installing" ? current : "idle"));
  }, []);

  return {
    updateInfo,
    showUpdateModal,
    status,
    progress,
    errorMessage,
    isWindows,
    checkForUpdate,
    startDownloadAndInstall,
    skipVersion,
    remindLater,
    closeModal,
  };
}

export type VersionCheck = ReturnType<typeof useVersionCheck>;

/** The check of the menu entry "检查更新": offers even a skipped version and tells the outcome. */
export async function runForcedCheck(check: VersionCheck["checkForUpdate"], toast: ToastService) {
  const result = await check(true);
  console.log("[CheckUpdate] 检查结果:", JSON.stringify(result, null, 2));
  if (result.status === "latest") toast.success("已是最新版本");
  else if (result.status === "error") {
    console.error("[CheckUpdate] 错误详情:", result.message);
    toast.error(`检查更新失败: ${result.message}`);
  }
}

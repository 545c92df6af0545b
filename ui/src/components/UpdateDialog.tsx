import type { ReactNode } from "react";
import type { UpdateInfo } from "../hooks/useVersionCheck";
import { formatBytes, type DownloadProgress, type UpdateStatus } from "../lib/updates";
import { Modal } from "./Modal";
import { ProgressBar } from "./ProgressBar";

interface UpdateDialogProps {
  open: boolean;
  updateInfo: UpdateInfo | null;
  status: UpdateStatus;
  progress: DownloadProgress;
  errorMessage: string | null;
  isWindows: boolean;
  onStart: () => void;
  onSkip: () => void;
  onRemindLater: () => void;
  onClose: () => void;
}

function StatusIcon({ tone, className = "", children }: { tone: string; className?: string; children: ReactNode }) {
  return (
    <div className={`mx-auto flex h-14 w-14 items-center justify-center rounded-full ${tone} ${className}`}>
      <svg viewBox="0 0 24 24" className="h-7 w-7" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
        {children}
      </svg>
    </div>
  );
}

const DOWNLOAD_PATH = <path d="M12 4v11m0 0l-4-4m4 4l4-4M5 19h14" strokeLinecap="round" strokeLinejoin="round" />;

function Heading({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="mt-4 text-center">
      <h2 className="text-lg font-semibold text-gray-900">{title}</h2>
      {children}
    </div>
  );
}

const buttonBase = "w-full rounded-lg px-4 py-2 text-sm font-medium";

function Available({ info, onStart, onSkip, onRemindLater }: { info: UpdateInfo | null } & Pick<UpdateDialogProps, "onStart" | "onSkip" | "onRemindLater">) {
  return (
    <>
      <StatusIcon tone="bg-green-100 text-green-600">{DOWNLOAD_PATH}</StatusIcon>
      <Heading title="发现新版本">
        <p className="mt-1 text-sm text-gray-500">v{info?.version}</p>
      </Heading>
      <div className="mt-4 rounded-lg bg-gray-50 p-3">
        <h3 className="text-sm font-medium text-gray-700">更新内容</h3>
        {/* Release notes come from the network: plain text with its line breaks, never markup. */}
        <p className="mt-1 max-h-48 overflow-y-auto whitespace-pre-wrap break-words text-sm text-gray-600">{info?.notes}</p>
      </div>
      <div className="mt-5 space-y-2">
        <button type="button" onClick={onStart} className={`${buttonBase} bg-blue-600 text-white hover:bg-blue-700`}>
          立即更新
        </button>
        <div className="flex gap-2">
          <button type="button" onClick={onRemindLater} className={`${buttonBase} border border-gray-200 text-gray-600 hover:bg-gray-50`}>
            稍后提醒
          </button>
          <button type="button" onClick={onSkip} className={`${buttonBase} border border-gray-200 text-gray-400 hover:bg-gray-50`}>
            跳过此版本
          </button>
        </div>
      </div>
    </>
  );
}

function Downloading({ progress, isWindows }: { progress: DownloadProgress; isWindows: boolean }) {
  return (
    <>
      <StatusIcon tone="bg-blue-100 text-blue-600" className="animate-bounce">
        {DOWNLOAD_PATH}
      </StatusIcon>
      <Heading title="正在下载更新">
        <p className="mt-1 text-sm text-gray-500">
          {isWindows ? "请勿关闭应用，下载完成后将自动关闭并安装更新" : "请勿关闭应用，下载完成后将自动安装"}
        </p>
      </Heading>
      <ProgressBar percent={progress.percent} className="mt-5" />
      <p className="mt-2 text-center text-sm text-gray-600">
        {progress.percent}%
        {progress.total !== null && (
          <span className="ml-2 text-gray-400">
            ({formatBytes(progress.downloaded)} / {formatBytes(progress.total)})
          </span>
        )}
      </p>
    </>
  );
}

function Installing({ isWindows }: { isWindows: boolean }) {
  return (
    <>
      <StatusIcon tone="bg-purple-100 text-purple-600" className="animate-spin">
        <path d="M12 3a9 9 0 109 9" strokeLinecap="round" />
      </StatusIcon>
      <Heading title="正在安装更新">
        <p className="mt-1 text-sm text-gray-500">{isWindows ? "应用即将关闭，安装完成后将自动启动新版本" : "安装完成后应用将自动重启"}</p>
      </Heading>
    </>
  );
}

function Failed({ message, onStart, onClose }: { message: string | null } & Pick<UpdateDialogProps, "onStart" | "onClose">) {
  return (
    <>
      <StatusIcon tone="bg-red-100 text-red-600">
        <path d="M12 8v5m0 3.5v.01M12 3a9 9 0 110 18 9 9 0 010-18z" strokeLinecap="round" />
      </StatusIcon>
      <Heading title="更新失败">
        <p className="mt-1 whitespace-pre-wrap break-words text-sm text-red-600">{message}</p>
      </Heading>
      <div className="mt-5 flex gap-2">
        <button type="button" onClick={onStart} className={`${buttonBase} bg-blue-600 text-white hover:bg-blue-700`}>
          重试
        </button>
        <button type="button" onClick={onClose} className={`${buttonBase} border border-gray-200 text-gray-600 hover:bg-gray-50`}>
          关闭
        </button>
      </div>
    </>
  );
}

function Body(props: UpdateDialogProps) {
  switch (props.status) {
    case "available":
      return <Available info={props.updateInfo} onStart={props.onStart} onSkip={props.onSkip} onRemindLater={props.onRemindLater} />;
    case "downloading":
      return <Downloading progress={props.progress} isWindows={props.isWindows} />;
    case "installing":
      return <Installing isWindows={props.isWindows} />;
    case "error":
      return <Failed message={props.errorMessage} onStart={props.onStart} onClose={props.onClose} />;
    default:
      return null;
  }
}

/** The update on offer, its download and installation, or why it failed. No close cross. */
export function UpdateDialog(props: UpdateDialogProps) {
  if (!props.open) return null;
  const busy = props.status === "downloading" || props.status === "installing";
  return (
    <Modal layer="update" label="软件更新" onClose={() => !busy && props.onRemindLater()} className="w-full max-w-md p-6">
      <Body {...props} />
    </Modal>
  );
}

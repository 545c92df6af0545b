import { Modal } from "./Modal";

export function NewAnalysisDialog({
  busy,
  onClose,
  onSelectFolder,
  onSelectFiles,
}: {
  busy: boolean;
  onClose: () => void;
  onSelectFolder: () => void;
  onSelectFiles: () => void;
}) {
  return (
    <Modal layer="newAnalysis" onClose={onClose} label="新建分析" className="w-full max-w-sm p-6 text-center">
      <h2 className="text-lg font-semibold text-gray-800">新建分析</h2>
      <p className="mt-1 text-sm text-gray-500">选择要分析的发票来源</p>
      <div className="mt-5 space-y-3">
        <button type="button" disabled={busy} onClick={onSelectFolder} className="w-full rounded-lg bg-blue-600 py-2.5 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-60">
          <span className="mr-1">📁</span>选择文件夹
        </button>
        <button type="button" disabled={busy} onClick={onSelectFiles} className="w-full rounded-lg bg-green-600 py-2.5 text-sm font-medium text-white hover:bg-green-700 disabled:cursor-not-allowed disabled:opacity-60">
          <span className="mr-1">📄</span>选择文件
        </button>
      </div>
      <p className="mt-4 text-xs text-gray-400">或直接拖拽文件或文件夹到主界面</p>
      <button type="button" onClick={onClose} className="mt-4 text-sm text-gray-500 hover:text-gray-700">
        取消
      </button>
    </Modal>
  );
}

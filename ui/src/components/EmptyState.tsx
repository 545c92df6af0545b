export function EmptyState({
  isDragging,
  onSelectFolder,
  onSelectFiles,
}: {
  isDragging: boolean;
  onSelectFolder: () => void;
  onSelectFiles: () => void;
}) {
  return (
    <div className="flex h-full items-center justify-center p-8">
      <div
        className={`w-full max-w-lg rounded-2xl border-2 p-10 text-center shadow-sm transition-all duration-300 ${
          isDragging ? "scale-105 border-dashed border-blue-400 bg-blue-50" : "border-transparent bg-white"
        }`}
      >
        <div className="mb-4 flex items-center justify-center gap-3 text-4xl">
          <span>📄</span>
          <span className="text-2xl text-gray-300">+</span>
          <span>📁</span>
        </div>
        <h2 className="text-xl font-semibold text-gray-800">{isDragging ? "松开以开始分析" : "开始分析发票"}</h2>
        <p className="mt-2 text-sm text-gray-500">
          {isDragging ? "支持 PDF 文件、文件夹、ZIP/RAR 压缩包" : "拖拽文件到此处，或点击下方按钮选择"}
        </p>
        {!isDragging && (
          <div className="mt-6 flex justify-center gap-3">
            <button type="button" onClick={onSelectFolder} className="rounded-lg bg-blue-600 px-5 py-2.5 text-sm font-medium text-white hover:bg-blue-700">
              <span className="mr-1">📁</span>选择文件夹
            </button>
            <button type="button" onClick={onSelectFiles} className="rounded-lg bg-green-600 px-5 py-2.5 text-sm font-medium text-white hover:bg-green-700">
              <span className="mr-1">📄</span>选择文件
            </button>
          </div>
        )}
        <div className="mt-6 space-y-1 text-xs text-gray-400">
          <p>支持格式：PDF 发票（可多选）</p>
          <p>支持 ZIP / RAR 压缩包</p>
          <p>文件夹会递归扫描子目录</p>
        </div>
      </div>
    </div>
  );
}

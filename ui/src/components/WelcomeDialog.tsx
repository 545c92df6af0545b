import { usePageStore } from "../hooks/PageStoreContext";
import { Modal } from "./Modal";

// Tailwind needs whole class names in the source, so each colour family is spelled out.
const TILES = [
  { icon: "📁", title: "拖拽即用", text: "支持文件夹和 ZIP/RAR 压缩包", tile: "from-blue-50 to-blue-100 border-blue-200", square: "bg-blue-500", heading: "text-blue-700" },
  { icon: "🔍", title: "智能提取", text: "自动识别金额、发票号码、购买方、项目分类", tile: "from-emerald-50 to-emerald-100 border-emerald-200", square: "bg-emerald-500", heading: "text-emerald-700" },
  { icon: "⚠️", title: "重复检测", text: "自动识别重复发票，避免重复报销", tile: "from-amber-50 to-amber-100 border-amber-200", square: "bg-amber-500", heading: "text-amber-700" },
  { icon: "🏢", title: "购买方校验", text: "设置购买方后，自动检测发票抬头是否匹配", tile: "from-violet-50 to-violet-100 border-violet-200", square: "bg-violet-500", heading: "text-violet-700" },
];

/** What the program does, shown on the first start and from "使用指南"; every way out marks it seen. */
export function WelcomeDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const store = usePageStore();
  if (!open) return null;
  const close = () => {
    void store.saveOnboarding({ ...store.loadOnboarding(), hasSeenWelcome: true });
    onClose();
  };
  return (
    <Modal layer="welcome" label="欢迎使用Tallyvane" onClose={close} className="w-full max-w-lg p-6">
      <div className="text-center">
        <h2 className="text-xl font-bold text-gray-900">欢迎使用Tallyvane</h2>
        <p className="mt-2 font-medium text-blue-600">一键批量识别，秒级金额统计</p>
        <p className="mt-2 text-sm text-gray-500">
          企业级 PDF 发票智能分析工具
          <br />
          全程本地解析，数据无需上传，安全高效
        </p>
      </div>
      <ul className="mt-5 grid grid-cols-2 gap-3">
        {TILES.map((tile) => (
          <li key={tile.title} className={`rounded-xl border bg-gradient-to-br p-3 ${tile.tile}`}>
            <span className={`flex h-9 w-9 items-center justify-center rounded-lg text-lg text-white ${tile.square}`} aria-hidden="true">
              {tile.icon}
            </span>
            <h3 className={`mt-2 text-sm font-semibold ${tile.heading}`}>{tile.title}</h3>
            <p className="mt-1 text-xs leading-relaxed text-gray-500">{tile.text}</p>
          </li>
        ))}
      </ul>
      <button type="button" onClick={close} className="mt-6 w-full rounded-lg bg-blue-600 py-2.5 text-sm font-medium text-white hover:bg-blue-700">
        开始使用
      </button>
    </Modal>
  );
}

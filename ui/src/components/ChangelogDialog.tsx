import { useEffect, useState } from "react";
import { usePlatform } from "../platform";
import { Modal } from "./Modal";

export interface ChangelogSection {
  category: string;
  items: string[];
}

export interface ChangelogVersion {
  version: string;
  date: string;
  sections: ChangelogSection[];
}

const SECTION_ICONS: Record<string, string> = {
  Added: "✨",
  Changed: "🔄",
  Fixed: "🐛",
  Removed: "🗑️",
  Deprecated: "⚠️",
  Security: "🔒",
};

export const sectionIcon = (category: string) => (Object.hasOwn(SECTION_ICONS, category) ? SECTION_ICONS[category] : "📋");

function Entry({ entry }: { entry: ChangelogVersion }) {
  return (
    <section className="py-4 first:pt-0 last:pb-0">
      <div className="flex items-baseline gap-2">
        <h3 className="font-bold text-gray-900">v{entry.version}</h3>
        <span className="text-xs text-gray-400">{entry.date}</span>
      </div>
      {entry.sections.map((section, index) => (
        <div key={index} className="mt-2">
          <h4 className="text-sm font-medium text-gray-700">
            {sectionIcon(section.category)} {section.category}
          </h4>
          <ul className="mt-1 space-y-0.5">
            {section.items.map((item, i) => (
              <li key={i} className="flex gap-1.5 text-sm text-gray-600">
                <span className="text-gray-400">•</span>
                <span className="break-words">{item}</span>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </section>
  );
}

/**
 * What changed in each version, as read from the change-log file. Entries
 * once loaded are kept; a failed or empty answer is asked again next time.
 */
export function ChangelogDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const platform = usePlatform();
  const [entries, setEntries] = useState<ChangelogVersion[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open || entries.length > 0) return;
    let active = true;
    setLoading(true);
    setError(null);
    const settle = (apply: () => void) => {
      if (!active) return;
      apply();
      setLoading(false);
    };
    platform.invoke<ChangelogVersion[]>("get_changelog").then(
      (answer) => settle(() => setEntries(Array.isArray(answer) ? answer : [])),
      (failure) => settle(() => setError(String(failure))),
    );
    return () => {
      active = false;
    };
    // Asked on opening only: the arrival of the entries must not end the request.
  }, [open, platform]);

  if (!open) return null;
  let body;
  if (loading) body = <p className="py-8 text-center text-sm text-gray-400">加载中...</p>;
  else if (error !== null) body = <p className="py-8 text-center text-sm text-red-600">{error}</p>;
  else if (entries.length === 0) body = <p className="py-8 text-center text-sm text-gray-400">暂无更新记录</p>;
  else body = <div className="divide-y divide-gray-100">{entries.map((entry, index) => <Entry key={index} entry={entry} />)}</div>;

  return (
    <Modal layer="changelog" label="更新记录" onClose={onClose} className="flex max-h-[80vh] w-full max-w-md flex-col">
      <header className="flex items-center gap-2 border-b border-gray-100 px-5 py-4">
        <svg viewBox="0 0 24 24" className="h-5 w-5 text-blue-600" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="M9 4h6v3H9zM9 5H6v15h12V5h-3M9 12h6M9 16h4" strokeLinejoin="round" strokeLinecap="round" />
        </svg>
        <h2 className="text-lg font-semibold text-gray-900">更新记录</h2>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{body}</div>
      <footer className="border-t border-gray-100 px-5 py-3">
        <button type="button" onClick={onClose} className="w-full rounded-lg bg-gray-100 py-2 text-sm text-gray-700 hover:bg-gray-200">
          关闭
        </button>
      </footer>
    </Modal>
  );
}

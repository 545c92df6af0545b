import { useEffect, useRef, useState } from "react";
import { usePageStore } from "../hooks/PageStoreContext";
import type { Buyer } from "../lib/types";
import { BlurredText } from "./BlurredText";
import { Modal, ModalHeader } from "./Modal";

/** The ticked set on opening: stored ids still configured, then every other buyer. */
export function initialTicks(stored: string[], buyers: Buyer[]): string[] {
  const known = new Set(buyers.map((b) => b.id));
  const kept = stored.filter((id) => known.has(id));
  return [...kept, ...buyers.map((b) => b.id).filter((id) => !kept.includes(id))];
}

function TickBox({ checked, mixed = false }: { checked: boolean; mixed?: boolean }) {
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = mixed;
  }, [mixed]);
  return <input ref={box} type="checkbox" readOnly checked={checked} className="pointer-events-none h-4 w-4 accent-blue-600" tabIndex={-1} />;
}

export function BuyerSelectionDialog({
  buyers,
  onConfirm,
  onCancel,
}: {
  buyers: Buyer[];
  onConfirm: (chosen: Buyer[], tickedIds: string[]) => void;
  onCancel: () => void;
}) {
  const store = usePageStore();
  const [ticked, setTicked] = useState<string[]>(() => initialTicks(store.loadBuyerSelection(), buyers));
  const all = buyers.length > 0 && buyers.every((b) => ticked.includes(b.id));
  const some = ticked.length > 0 && !all;

  const toggle = (id: string) => setTicked((t) => (t.includes(id) ? t.filter((x) => x !== id) : [...t, id]));

  return (
    <Modal layer="buyerSelection" onClose={onCancel} label="选择购买方" className="flex max-h-[90vh] w-full max-w-md flex-col">
      <ModalHeader title="选择购买方" onClose={onCancel} />
      <div className="flex-1 overflow-y-auto px-5 py-4">
        <p className="mb-3 text-sm text-gray-500">选择本次分析要匹配的购买方。取消全选表示不做购买方匹配检查。</p>
        <button
          type="button"
          onClick={() => setTicked(all ? [] : buyers.map((b) => b.id))}
          className="mb-2 flex w-full items-center gap-2 rounded-lg px-3 py-2 text-sm text-gray-700 hover:bg-gray-50"
        >
          <TickBox checked={all} mixed={some} />
          <span>{all ? "取消全选" : "全选"}</span>
          <span className="ml-auto text-xs text-gray-400">
            已选 {ticked.length}/{buyers.length}
          </span>
        </button>
        <div className="space-y-2">
          {buyers.map((buyer) => {
            const on = ticked.includes(buyer.id);
            return (
              <button
                type="button"
                key={buyer.id}
                onClick={() => toggle(buyer.id)}
                aria-pressed={on}
                className={`flex w-full items-start gap-3 rounded-lg border px-3 py-2 text-left ${on ? "border-blue-200 bg-blue-50" : "border-gray-100 hover:bg-gray-50"}`}
              >
                <span className="pt-0.5">
                  <TickBox checked={on} />
                </span>
                <span className="min-w-0">
                  <BlurredText className="block truncate text-sm text-gray-800">{buyer.name}</BlurredText>
                  <BlurredText className="block font-mono text-xs text-gray-500">{buyer.taxId}</BlurredText>
                </span>
              </button>
            );
          })}
        </div>
      </div>
      <div className="flex justify-end gap-2 border-t border-gray-100 px-5 py-3">
        <button type="button" onClick={onCancel} className="rounded-lg border border-gray-200 px-4 py-2 text-sm text-gray-600 hover:bg-gray-50">
          取消
        </button>
        <button
          type="button"
          onClick={() => onConfirm(buyers.filter((b) => ticked.includes(b.id)), ticked)}
          className="rounded-lg bg-blue-600 px-4 py-2 text-sm text-white hover:bg-blue-700"
        >
          开始分析
        </button>
      </div>
    </Modal>
  );
}

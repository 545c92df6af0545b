import type { ReactNode } from "react";

// Dialog tiers, back to front; within a tier a later dialog lies in front.
const LAYERS = {
  newAnalysis: 30,
  login: 31,
  dropOverlay: 32,
  buyerSettings: 40,
  buyerSelection: 41,
  terms: 42,
  privacy: 43,
  contact: 44,
  welcome: 45,
  update: 50,
  changelog: 51,
} as const;

export type ModalLayer = keyof typeof LAYERS;

export const layerZ = (layer: ModalLayer) => LAYERS[layer];

/** A dimmed layer over the window with a centred card; a click on the layer closes it. */
export function Modal({
  layer,
  onClose,
  className = "",
  label,
  children,
}: {
  layer: ModalLayer;
  onClose: () => void;
  className?: string;
  label: string;
  children: ReactNode;
}) {
  return (
    <div
      className="fixed inset-0 flex items-center justify-center bg-[rgba(0,0,0,0.5)] p-4"
      style={{ zIndex: layerZ(layer) }}
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div role="dialog" aria-modal="true" aria-label={label} className={`rounded-xl bg-white shadow-xl ${className}`}>
        {children}
      </div>
    </div>
  );
}

export function CloseButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" aria-label="关闭" onClick={onClick} className="rounded p-1 text-gray-400 hover:bg-gray-100 hover:text-gray-600">
      <svg viewBox="0 0 20 20" className="h-5 w-5" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
        <path d="M5 5l10 10M15 5L5 15" strokeLinecap="round" />
      </svg>
    </button>
  );
}

// A dialog's title row: its title on the left, the close button on the right.
export function ModalHeader({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="flex items-center justify-between border-b border-gray-100 px-5 py-4">
      <h2 className="text-lg font-semibold text-gray-800">{title}</h2>
      <CloseButton onClick={onClose} />
    </div>
  );
}

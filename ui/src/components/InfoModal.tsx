import type { ReactNode } from "react";
import { CloseButton, Modal, type ModalLayer } from "./Modal";

/** The frame of the text dialogs: title, close cross, a scrolling body and a full-width "关闭". */
export function InfoModal({
  open,
  onClose,
  title,
  layer,
  children,
}: {
  open: boolean;
  onClose: () => void;
  title: string;
  layer: ModalLayer;
  children: ReactNode;
}) {
  if (!open) return null;
  return (
    <Modal layer={layer} label={title} onClose={onClose} className="flex max-h-[90vh] w-full max-w-2xl flex-col">
      <header className="relative border-b border-gray-100 px-6 py-4">
        <h2 className="text-center text-lg font-semibold text-gray-900">{title}</h2>
        <div className="absolute right-4 top-1/2 -translate-y-1/2">
          <CloseButton onClick={onClose} />
        </div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-5">{children}</div>
      <footer className="border-t border-gray-100 px-6 py-3">
        <button type="button" onClick={onClose} className="w-full rounded-lg bg-gray-100 py-2 text-sm text-gray-700 hover:bg-gray-200">
          关闭
        </button>
      </footer>
    </Modal>
  );
}

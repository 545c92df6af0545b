import { useEffect, useRef, useState } from "react";
import { useDemoModeContext } from "../hooks/DemoMode";
import { isValidTaxId } from "../lib/buyers";
import type { Buyer } from "../lib/types";
import { BlurredText } from "./BlurredText";
import { Modal, ModalHeader } from "./Modal";

interface BuyerForm {
  name: string;
  taxId: string;
}

const canSave = (form: BuyerForm) => form.name.trim() !== "" && isValidTaxId(form.taxId);

function BuyerFields({
  form,
  onChange,
  submitLabel,
  onSubmit,
  onCancel,
  autoFocus,
}: {
  form: BuyerForm;
  onChange: (form: BuyerForm) => void;
  submitLabel: string;
  onSubmit: () => void;
  onCancel: () => void;
  autoFocus: boolean;
}) {
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (autoFocus) nameField.current?.focus();
  }, [autoFocus]);
  const taxIdInvalid = form.taxId !== "" && !isValidTaxId(form.taxId);
  return (
    <div className="space-y-2">
      <input
        ref={nameField}
        value={form.name}
        onChange={(e) => onChange({ ...form, name: e.target.value })}
        placeholder="购买方名称"
        className="w-full rounded-md border border-gray-200 px-3 py-1.5 text-sm outline-none focus:border-blue-400"
      />
      <input
        value={form.taxId}
        onChange={(e) => onChange({ ...form, taxId: e.target.value.toUpperCase() })}
        placeholder="纳税人识别号（15-20位）"
        aria-invalid={taxIdInvalid}
        className={`w-full rounded-md border px-3 py-1.5 font-mono text-sm outline-none ${taxIdInvalid ? "border-red-400 bg-red-50" : "border-gray-200 focus:border-blue-400"}`}
      />
      <div className="flex justify-end gap-2">
        <button type="button" onClick={onCancel} className="rounded-md border border-gray-200 px-3 py-1 text-sm text-gray-600 hover:bg-gray-50">
          取消
        </button>
        <button
          type="button"
          onClick={onSubmit}
          disabled={!canSave(form)}
          className="rounded-md bg-blue-600 px-3 py-1 text-sm text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {submitLabel}
        </button>
      </div>
    </div>
  );
}

const EMPTY_FORM: BuyerForm = { name: "", taxId: "" };

export function BuyerSettingsDialog({
  buyers,
  onClose,
  onAdd,
  onUpdate,
  onDelete,
}: {
  buyers: Buyer[];
  onClose: () => void;
  onAdd: (name: string, taxId: string) => void;
  onUpdate: (id: string, name: string, taxId: string) => void;
  onDelete: (id: string) => void;
}) {
  const { isDemoMode, isUnlocked, toggleDemoMode } = useDemoModeContext();
  const [form, setForm] = useState<BuyerForm>(EMPTY_FORM);
  const [adding, setAdding] = useState(false);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);

  const closeForms = () => {
    setForm(EMPTY_FORM);
    setAdding(false);
    setEditingId(null);
  };
  const startEdit = (buyer: Buyer) => {
    setForm({ name: buyer.name, taxId: buyer.taxId });
    setAdding(false);
    setEditingId(buyer.id);
  };
  const startAdd = () => {
    setForm(EMPTY_FORM);
    setAdding(true);
  };

  return (
    <Modal layer="buyerSettings" onClose={onClose} label="购买方设置" className="flex max-h-[90vh] w-full max-w-[32rem] flex-col">
      <ModalHeader title="购买方设置" onClose={onClose} />
      <div className="bg-blue-50 px-5 py-2.5 text-xs text-blue-700">
        设置购买方信息后，系统将检查发票的购买方是否匹配。名称和税号都匹配才视为通过。
      </div>
      <div className="flex-1 space-y-2 overflow-y-auto px-5 py-4">
        {buyers.length === 0 && !adding && <p className="py-6 text-center text-sm text-gray-400">暂无购买方信息</p>}
        {buyers.map((buyer) =>
          editingId === buyer.id ? (
            <div key={buyer.id} className="rounded-lg bg-gray-50 p-3">
              <BuyerFields
                form={form}
                onChange={setForm}
                submitLabel="保存"
                onSubmit={() => {
                  onUpdate(buyer.id, form.name, form.taxId);
                  closeForms();
                }}
                onCancel={closeForms}
                autoFocus={false}
              />
            </div>
          ) : (
            <div key={buyer.id} className="flex items-start gap-3 rounded-lg bg-gray-50 p-3" data-testid="buyer-card">
              <div className="min-w-0 flex-1">
                <BlurredText className="block truncate text-sm font-medium text-gray-800">{buyer.name}</BlurredText>
                <BlurredText className="block font-mono text-xs text-gray-500">{buyer.taxId}</BlurredText>
              </div>
              <div className="flex shrink-0 gap-2 text-xs">
                <button type="button" onClick={() => startEdit(buyer)} className="text-blue-600 hover:underline">
                  编辑
                </button>
                {deletingId === buyer.id ? (
                  <>
                    <button
                      type="button"
                      onClick={() => {
                        setDeletingId(null);
                        onDelete(buyer.id);
                      }}
                      className="font-medium text-red-600 hover:underline"
                    >
                      确认删除?
                    </button>
                    <button type="button" onClick={() => setDeletingId(null)} className="text-gray-500 hover:underline">
                      取消
                    </button>
                  </>
                ) : (
                  <button type="button" onClick={() => setDeletingId(buyer.id)} className="text-red-600 hover:underline">
                    删除
                  </button>
                )}
              </div>
            </div>
          ),
        )}
        {adding && (
          <div className="rounded-lg bg-blue-50 p-3">
            <BuyerFields
              form={form}
              onChange={setForm}
              submitLabel="添加"
              onSubmit={() => {
                onAdd(form.name, form.taxId);
                closeForms();
              }}
              onCancel={closeForms}
              autoFocus
            />
          </div>
        )}
        {!adding && editingId === null && (
          <button type="button" onClick={startAdd} className="w-full rounded-lg bg-blue-600 py-2 text-sm text-white hover:bg-blue-700">
            + 添加购买方
          </button>
        )}
      </div>
      {isUnlocked && (
        <div className="flex items-center justify-between rounded-b-xl bg-gray-50 px-5 py-3">
          <div>
            <div className="text-sm font-medium text-gray-800">演示模式</div>
            <div className="text-xs text-gray-500">开启后模糊敏感信息</div>
          </div>
          <button
            type="button"
            role="switch"
            aria-checked={isDemoMode}
            aria-label="演示模式"
            onClick={toggleDemoMode}
            className={`relative h-6 w-11 rounded-full transition-colors ${isDemoMode ? "bg-blue-600" : "bg-gray-300"}`}
          >
            <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all ${isDemoMode ? "left-[22px]" : "left-0.5"}`} />
          </button>
        </div>
      )}
    </Modal>
  );
}

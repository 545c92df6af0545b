import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { formatDateTime, formatMoney } from "../lib/format";
import type { BuyerMismatchResult, HistoryRecord } from "../lib/types";
import { SOURCE_ICONS } from "./sourceLabels";

interface HistoryItemProps {
  record: HistoryRecord;
  isSelected: boolean;
  /** Its invoices whose number occurs more than once in the history. */
  duplicateCount: number;
  buyerMismatchResult: BuyerMismatchResult;
  batchMode: boolean;
  isChecked: boolean;
  onSelect: () => void;
  onToggleCheck: () => void;
  onDelete: () => void;
  onUpdateRemark: (remark: string) => void;
}

function RemarkField({ initial, onSave, onCancel }: { initial: string; onSave: (text: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  const finished = useRef(false);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const finish = (save: boolean) => {
    if (finished.current) return;
    finished.current = true;
    if (save) onSave(text.trim());
    else onCancel();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter") finish(true);
    else if (e.key === "Escape") finish(false);
  };

  return (
    <input
      ref={input}
      value={text}
      placeholder="输入备注..."
      aria-label="备注"
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => finish(true)}
      onClick={(e) => e.stopPropagation()}
      className="w-full rounded border border-blue-300 px-2 py-1 text-sm outline-none focus:ring-2 focus:ring-blue-200"
    />
  );
}

const badge = "rounded px-1.5 py-0.5 text-[11px]";

export function HistoryItem(props: HistoryItemProps) {
  const { record, batchMode } = props;
  const [editing, setEditing] = useState(false);
  const title = record.remark || record.sourceName;

  const look = batchMode
    ? props.isChecked
      ? "border-red-300 bg-red-50"
      : "border-transparent bg-gray-50 hover:bg-gray-100"
    : props.isSelected
      ? "border-blue-300 bg-blue-50"
      : "border-transparent bg-gray-50 hover:bg-gray-100";

  const activate = () => (batchMode ? props.onToggleCheck() : props.onSelect());
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={batchMode ? props.isChecked : props.isSelected}
      onClick={activate}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          activate();
        }
      }}
      className={`group relative cursor-pointer rounded-lg border p-3 ${look}`}
      data-testid="history-item"
    >
      <div className="flex items-center gap-2 pr-5">
        {batchMode && (
          <span className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-sm border ${props.isChecked ? "border-red-500 bg-red-500" : "border-gray-300 bg-white"}`}>
            {props.isChecked && (
              <svg viewBox="0 0 12 12" className="h-3 w-3 text-white" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
                <path d="M2.5 6.5l2.5 2.5 4.5-5" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            )}
          </span>
        )}
        <span className="shrink-0">{SOURCE_ICONS[record.sourceType]}</span>
        <div className="min-w-0 flex-1">
          {editing ? (
            <RemarkField
              initial={record.remark ?? ""}
              onSave={(text) => {
                setEditing(false);
                props.onUpdateRemark(text);
              }}
              onCancel={() => setEditing(false)}
            />
          ) : (
            <>
              <div className="truncate text-sm font-medium text-gray-800" title={title}>
                {title}
              </div>
              {record.remark && <div className="truncate text-xs text-gray-400">{record.sourceName}</div>}
            </>
          )}
        </div>
        {!batchMode && !editing && (
          <button
            type="button"
            title="编辑备注"
            aria-label="编辑备注"
            onClick={(e) => {
              e.stopPropagation();
              setEditing(true);
            }}
            className="invisible shrink-0 rounded p-0.5 text-gray-400 hover:text-blue-600 group-focus-within:visible group-hover:visible"
          >
            <svg viewBox="0 0 20 20" className="h-3.5 w-3.5" fill="currentColor" aria-hidden="true">
              <path d="M13.6 2.6a2 2 0 012.8 2.8l-.8.8-2.8-2.8.8-.8zM11.7 4.5L3 13.2V16h2.8l8.7-8.7-2.8-2.8z" />
            </svg>
          </button>
        )}
      </div>
      <div className="mt-1 flex flex-wrap items-center gap-1 text-xs text-gray-400">
        <span>{formatDateTime(record.timestamp)}</span>
        {props.duplicateCount > 0 && (
          <span className={`${badge} bg-red-100 text-red-600`}>{props.duplicateCount}张重复</span>
        )}
        {props.buyerMismatchResult.count > 0 && (
          <span className={`${badge} bg-orange-100 text-orange-600`}>{props.buyerMismatchResult.count} 买方不匹配</span>
        )}
        {record.result.total_failed > 0 && (
          <span className={`${badge} bg-yellow-100 text-yellow-700`}>{record.result.total_failed} 待核对</span>
        )}
      </div>
      <div className="mt-1 flex items-center justify-between text-xs">
        <span className="text-gray-500">{record.result.total_files} 个发票</span>
        <span className="font-medium text-green-600">{formatMoney(record.result.grand_total)}</span>
      </div>
      {!batchMode && (
        <button
          type="button"
          title="删除记录"
          aria-label="删除记录"
          onClick={(e) => {
            e.stopPropagation();
            props.onDelete();
          }}
          className="invisible absolute right-2 top-2 rounded p-0.5 text-gray-400 hover:text-red-600 group-focus-within:visible group-hover:visible"
        >
          <svg viewBox="0 0 20 20" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
            <path d="M6 6l8 8M14 6l-8 8" strokeLinecap="round" />
          </svg>
        </button>
      )}
    </div>
  );
}

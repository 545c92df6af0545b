import type { BatchDelete } from "../hooks/useBatchDelete";
import type { BuyerMismatchResult, HistoryRecord, UserInfo } from "../lib/types";
import { HistoryList } from "./HistoryList";
import { SidebarMenu, type MenuEntry } from "./SidebarMenu";
import { UserCard } from "./UserCard";
import { VersionLabel } from "./VersionLabel";

interface SidebarProps {
  history: HistoryRecord[];
  selectedId: string | null;
  duplicateCounts: ReadonlyMap<string, number>;
  /** The buyer check of a record; null when it is checked against no buyer. */
  buyerResultOf: (record: HistoryRecord) => BuyerMismatchResult | null;
  busy: boolean;
  user: UserInfo | null;
  menu: MenuEntry[];
  batch: BatchDelete;
  onNewAnalysis: () => void;
  onLogin: () => void;
  onSelect: (id: string) => void;
  onDelete: (id: string) => void;
  onUpdateRemark: (id: string, remark: string) => void;
}

export function Sidebar(props: SidebarProps) {
  const { history, batch } = props;
  const allChecked = history.length > 0 && history.every((r) => batch.checked.has(r.id));
  return (
    <aside className="flex h-screen w-1/4 min-w-[280px] max-w-[360px] shrink-0 grow-0 flex-col border-r border-gray-200 bg-white">
      <div className="space-y-3 border-b border-gray-200 p-4">
        <div className="flex items-center gap-2">
          <span className="text-xl">📄</span>
          <h1 className="text-lg font-bold text-gray-800">Tallyvane</h1>
          <VersionLabel />
          <div className="ml-auto">
            <SidebarMenu entries={props.menu} />
          </div>
        </div>
        <UserCard user={props.user} onLogin={props.onLogin} />
        {batch.active ? (
          <div className="flex gap-2">
            <button type="button" onClick={batch.leave} className="flex-1 rounded-lg border border-gray-200 py-2 text-sm text-gray-600 hover:bg-gray-50">
              取消
            </button>
            <button
              type="button"
              onClick={batch.deleteChecked}
              disabled={batch.checked.size === 0}
              className="flex-1 rounded-lg bg-red-600 py-2 text-sm text-white hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-50"
            >
              删除({batch.checked.size})
            </button>
          </div>
        ) : (
          <button
            type="button"
            onClick={props.onNewAnalysis}
            disabled={props.busy}
            className="w-full rounded-lg bg-blue-600 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-60"
          >
            {props.busy ? "处理中..." : "+ 新建分析"}
          </button>
        )}
      </div>
      {history.length === 0 ? (
        <div className="flex-1 p-3">
          <p className="py-8 text-center text-sm text-gray-400">暂无历史记录</p>
        </div>
      ) : (
        <HistoryList
          history={history}
          selectedId={props.selectedId}
          duplicateCounts={props.duplicateCounts}
          buyerResultOf={props.buyerResultOf}
          batch={batch}
          onSelect={props.onSelect}
          onDelete={props.onDelete}
          onUpdateRemark={props.onUpdateRemark}
        />
      )}
      {history.length > 0 && (
        <div className="flex items-center justify-between border-t border-gray-200 px-4 py-2.5 text-xs text-gray-500">
          {batch.active ? (
            <>
              <button type="button" onClick={batch.toggleAll} className="text-blue-600 hover:underline">
                {allChecked ? "取消全选" : "全选"}
              </button>
              <span>
                已选 {batch.checked.size}/{history.length} 条
              </span>
            </>
          ) : (
            <>
              <span>共 {history.length} 条记录</span>
              <button type="button" onClick={batch.enter} disabled={props.busy} className="text-red-600 hover:underline disabled:cursor-not-allowed disabled:opacity-50">
                批量删除
              </button>
            </>
          )}
        </div>
      )}
    </aside>
  );
}

// The sidebar's history list. Only the items in sight (and a few beyond
// each edge, so that scrolling finds them drawn) are put into the page: a
// history of a thousand records would otherwise take seconds to draw at
// start and again at each change. Items differ in height (a remark adds a
// line, badges may wrap), so each drawn item is measured and placed below
// the ones before it; those not drawn yet count with the height they will
// most likely have, so that the end of the list is where it will be.
import { useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { BatchDelete } from "../hooks/useBatchDelete";
import type { BuyerMismatchResult, HistoryRecord } from "../lib/types";
import { EMPTY_BUYER_RESULT } from "../lib/types";
import { HistoryItem } from "./HistoryItem";

// The height of an item with its badges on one line, what a remark adds to
// it, and the gap between items, in pixels.
const ITEM_HEIGHT = 92;
const REMARK_HEIGHT = 12;
const GAP = 8;
const PADDING = 12;
const ITEMS_BEYOND_SIGHT = 5;

interface HistoryListProps {
  history: HistoryRecord[];
  selectedId: string | null;
  duplicateCounts: ReadonlyMap<string, number>;
  buyerResultOf: (record: HistoryRecord) => BuyerMismatchResult | null;
  batch: BatchDelete;
  onSelect: (id: string) => void;
  onDelete: (id: string) => void;
  onUpdateRemark: (id: string, remark: string) => void;
}

export function HistoryList(props: HistoryListProps) {
  const { history, batch } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: history.length,
    getScrollElement: () => scroller.current,
    estimateSize: (index) => ITEM_HEIGHT + (history[index].remark ? REMARK_HEIGHT : 0),
    getItemKey: (index) => history[index].id,
    gap: GAP,
    paddingStart: PADDING,
    paddingEnd: PADDING,
    overscan: ITEMS_BEYOND_SIGHT,
  });

  return (
    <div ref={scroller} className="flex-1 overflow-y-auto px-3" data-history-list>
      <div className="relative" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const record = history[item.index];
          return (
            <div
              key={item.key}
              ref={virtualizer.measureElement}
              data-index={item.index}
              className="absolute inset-x-0 top-0"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <HistoryItem
                record={record}
                isSelected={record.id === props.selectedId}
                duplicateCount={props.duplicateCounts.get(record.id) ?? 0}
                buyerMismatchResult={props.buyerResultOf(record) ?? EMPTY_BUYER_RESULT}
                batchMode={batch.active}
                isChecked={batch.checked.has(record.id)}
                onSelect={() => props.onSelect(record.id)}
                onToggleCheck={() => batch.toggle(record.id)}
                onDelete={() => props.onDelete(record.id)}
                onUpdateRemark={(remark) => props.onUpdateRemark(record.id, remark)}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

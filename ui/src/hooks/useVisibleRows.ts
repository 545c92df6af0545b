// The rows of a long table that are in sight in the main area, which scrolls
// the record view as a whole: only these (and a few beyond each edge, so
// that scrolling finds them drawn) are put into the page; the space of the
// rows above and below them is kept by spacer rows of their heights.
import { useLayoutEffect, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";

const ROWS_BEYOND_SIGHT = 10;

export interface VisibleRows<T extends HTMLElement> {
  /** The ref of the element at whose top the first row (or the spacer above the rows) starts. */
  origin: (element: T | null) => void;
  /** Positions of the rows to draw, in order. */
  indexes: number[];
  /** Heights of the rows left out above and below them. */
  before: number;
  after: number;
}

/** The rows in sight of a table of `count` rows of `rowHeight` pixels each. */
export function useVisibleRows<T extends HTMLElement>(count: number, rowHeight: number): VisibleRows<T> {
  // The element is state, not a ref: a table that draws no rows at first
  // (an empty record) gets its rows, and so its origin, later.
  const [origin, setOrigin] = useState<T | null>(null);
  // Where the rows start in the main area's scrolled content. It moves when
  // anything above them changes its height (a panel opened, a group of the
  // category view expanded, a narrower window), so it is measured again
  // whenever the content of the main area changes its size.
  const [start, setStart] = useState(0);
  useLayoutEffect(() => {
    const main = origin?.closest("main");
    if (!origin || !main) return;
    const measure = () => {
      const top = origin.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
      setStart((known) => (Math.abs(known - top) < 0.5 ? known : top));
    };
    measure();
    const observer = new ResizeObserver(measure);
    for (const child of main.children) observer.observe(child);
    return () => observer.disconnect();
  }, [origin]);

  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => origin?.closest("main") ?? null,
    estimateSize: () => rowHeight,
    overscan: ROWS_BEYOND_SIGHT,
    scrollMargin: start,
  });
  const items = virtualizer.getVirtualItems();
  const total = virtualizer.getTotalSize();
  const first = items[0];
  const last = items.at(-1);
  return {
    origin: setOrigin,
    indexes: items.map((item) => item.index),
    before: first ? first.start - start : 0,
    after: last ? total - (last.end - start) : total,
  };
}

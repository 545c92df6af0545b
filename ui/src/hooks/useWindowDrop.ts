import { useEffect, useRef, useState } from "react";
import type { DragPayload, Platform } from "../platform";
import { subscribe } from "./subscribe";

/**
 * Follows the window's drag events: whether something is dragged over the
 * window, and the paths of a drop handed to `onDrop`. Both are ignored while
 * `busy`.
 */
export function useWindowDrop(platform: Platform, busy: boolean, onDrop: (paths: string[]) => void) {
  const [isDragging, setIsDragging] = useState(false);
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const dropRef = useRef(onDrop);
  dropRef.current = onDrop;

  useEffect(() => {
    const ends = [
      subscribe<DragPayload>(platform, "drag-over", () => {
        if (!busyRef.current) setIsDragging(true);
      }),
      subscribe(platform, "drag-leave", () => setIsDragging(false)),
      subscribe<DragPayload>(platform, "drag-drop", (payload) => {
        setIsDragging(false);
        if (!busyRef.current && payload?.paths?.length) dropRef.current(payload.paths);
      }),
    ];
    return () => ends.forEach((end) => end());
  }, [platform]);

  return isDragging;
}

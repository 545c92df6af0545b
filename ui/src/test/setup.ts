import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import toast from "react-hot-toast";

// jsdom has no media queries; the toast host asks for one.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

// jsdom's Blob cannot hand out its bytes; the web view's can.
if (!Blob.prototype.arrayBuffer) {
  Blob.prototype.arrayBuffer = function (this: Blob) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
}

// jsdom lays nothing out. The page's main area, which scrolls the record
// view, and the sidebar's history list are given the window's height, so
// that the long tables and the list draw what fits them as in the page (a
// box of no height shows none); each item of the history list is as tall
// as one without a remark (an item of no height would let all be drawn);
// and ResizeObserver, which jsdom lacks, observes nothing.
const HISTORY_ITEM_HEIGHT = 92;
Object.defineProperty(HTMLElement.prototype, "clientHeight", {
  configurable: true,
  get(this: HTMLElement) {
    return this.tagName === "MAIN" || this.hasAttribute("data-history-list") ? window.innerHeight : 0;
  },
});
Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
  configurable: true,
  get(this: HTMLElement) {
    return this.parentElement?.parentElement?.hasAttribute("data-history-list") ? HISTORY_ITEM_HEIGHT : 0;
  },
});
if (!window.ResizeObserver) {
  window.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

afterEach(() => {
  cleanup();
  toast.remove();
  localStorage.clear();
});

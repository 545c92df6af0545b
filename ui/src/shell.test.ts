// The page shell: the colour-support test and the fallback panel's copy action.
/// <reference types="vite/client" />
import { JSDOM } from "jsdom";
import { describe, expect, it, vi } from "vitest";
import page from "../index.html?raw";

// The bundle is not part of this test.
const html = page.replace(/<script type="module"[^>]*><\/script>/, "");

async function loadShell(supportsOklch: boolean | "throws", copy: () => boolean = () => true) {
  const dom = new JSDOM(html, {
    runScripts: "dangerously",
    beforeParse(window) {
      Object.defineProperty(window, "CSS", {
        value: {
          supports: () => {
            if (supportsOklch === "throws") throw new Error("no CSS.supports");
            return supportsOklch;
          },
        },
      });
      window.document.execCommand = copy;
    },
  });
  await new Promise((loaded) => dom.window.addEventListener("load", loaded));
  return dom.window;
}

describe("the page shell", () => {
  it.each([
    ["supports oklch colours", true, "", ""],
    ["lacks oklch colours", false, "flex", "none"],
    ["cannot be asked", "throws" as const, "flex", "none"],
  ])("when the web view %s", async (_what, supports, fallback, root) => {
    const window = await loadShell(supports);
    expect(window.document.getElementById("fallback-message")!.style.display).toBe(fallback);
    expect(window.document.getElementById("root")!.style.display).toBe(root);
  });

  it("names the product, the language and the fallback texts", async () => {
    const { document } = await loadShell(true);
    expect(document.title).toBe("Tallyvane");
    expect(document.documentElement.lang).toBe("zh-CN");
    expect(document.querySelector("h1")!.textContent).toBe("浏览器组件版本过低");
    expect(document.getElementById("download-url")).toHaveProperty("readOnly", true);
  });

  it("confirms a copied link for two seconds", async () => {
    const window = await loadShell(false);
    vi.useFakeTimers();
    const confirmation = window.document.getElementById("copy-success")!;
    (window as unknown as { copyDownloadUrl: () => void }).copyDownloadUrl();
    expect(confirmation.style.display).toBe("block");
    vi.advanceTimersByTime(2000);
    expect(confirmation.style.display).toBe("none");
    vi.useRealTimers();
  });
});

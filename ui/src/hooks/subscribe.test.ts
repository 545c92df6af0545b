import { describe, expect, it, vi } from "vitest";
import { createFakePlatform, deferred } from "../test/fakePlatform";
import { subscribe } from "./subscribe";

describe("subscribe", () => {
  it("delivers payloads until it is ended", async () => {
    const fake = createFakePlatform();
    const handler = vi.fn();
    const end = subscribe(fake.platform, "analysis-progress", handler);
    await Promise.resolve();
    fake.emit("analysis-progress", { current: 1 });
    end();
    fake.emit("analysis-progress", { current: 2 });
    expect(handler.mock.calls).toEqual([[{ current: 1 }]]);
    expect(fake.listenerCount("analysis-progress")).toBe(0);
  });

  it("ends a subscription that completes after it was given up", async () => {
    const fake = createFakePlatform();
    const unlisten = vi.fn();
    const later = deferred<() => void>();
    fake.platform.listen.mockReturnValueOnce(later.promise);
    subscribe(fake.platform, "drag-drop", () => {})();
    later.resolve(unlisten);
    await later.promise;
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledOnce();
  });
});

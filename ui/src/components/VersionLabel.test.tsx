import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDemoModeContext } from "../hooks/DemoMode";
import { createFakePlatform } from "../test/fakePlatform";
import { PageProviders } from "../test/pageProviders";
import { VersionLabel } from "./VersionLabel";

function Unlocked() {
  return <span data-testid="unlocked">{String(useDemoModeContext().isUnlocked)}</span>;
}

async function renderLabel() {
  const fake = createFakePlatform();
  render(
    <PageProviders fake={fake}>
      <VersionLabel />
      <Unlocked />
    </PageProviders>,
  );
  await act(async () => {});
  return screen.getByTestId("version-label");
}

const clicks = (label: HTMLElement, count: number, gapMs: number) => {
  for (let i = 0; i < count; i++) {
    fireEvent.click(label);
    act(() => vi.advanceTimersByTime(gapMs));
  }
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the version label", () => {
  it.each([
    ["five clicks 1999 ms apart unlock", [[5, 1999]], "true"],
    ["four clicks, a pause of 2000 ms, one click do not", [[4, 100], [0, 2000], [1, 0]], "false"],
    ["four clicks, a pause, five clicks unlock", [[4, 100], [0, 2500], [5, 100]], "true"],
  ])("%s", async (_what, steps, unlocked) => {
    const label = await renderLabel();
    for (const [count, gap] of steps) {
      if (count === 0) act(() => vi.advanceTimersByTime(gap));
      else clicks(label, count, gap);
    }
    expect(screen.getByTestId("unlocked")).toHaveTextContent(unlocked);
  });

  it("stays hidden when the version cannot be read", async () => {
    const fake = createFakePlatform();
    fake.platform.appVersion.mockRejectedValue("no");
    render(
      <PageProviders fake={fake}>
        <VersionLabel />
      </PageProviders>,
    );
    await act(async () => {});
    expect(screen.queryByTestId("version-label")).not.toBeInTheDocument();
  });
});

describe("useDemoModeContext", () => {
  it("fails outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Unlocked />)).toThrow("useDemoModeContext must be used within DemoModeProvider");
  });
});

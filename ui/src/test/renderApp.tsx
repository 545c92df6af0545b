import { render } from "@testing-library/react";
import { Toaster } from "react-hot-toast";
import { App } from "../components/App";
import { DemoModeProvider } from "../hooks/DemoMode";
import { WithPageStore } from "../hooks/PageStoreContext";
import { PlatformProvider } from "../platform";
import type { FakePlatform } from "./fakePlatform";

export function renderApp(fake: FakePlatform) {
  return render(
    <PlatformProvider platform={fake.platform}>
      <Toaster />
      <WithPageStore>
        <DemoModeProvider>
          <App />
        </DemoModeProvider>
      </WithPageStore>
    </PlatformProvider>,
  );
}

import type { ReactNode } from "react";
import { DemoModeProvider } from "../hooks/DemoMode";
import { PageStoreProvider } from "../hooks/PageStoreContext";
import { PageStore } from "../lib/storage";
import { PlatformProvider } from "../platform";
import type { FakePlatform } from "./fakePlatform";

/** What a view of the page needs around it: the platform, an empty store and the demo mode. */
export function PageProviders({ fake, children }: { fake: FakePlatform; children: ReactNode }) {
  return (
    <PlatformProvider platform={fake.platform}>
      <PageStoreProvider store={new PageStore(fake.platform)}>
        <DemoModeProvider>{children}</DemoModeProvider>
      </PageStoreProvider>
    </PlatformProvider>
  );
}

import { createContext, useCallback, useContext, useState, type ReactNode } from "react";
import type { DemoModeSettings } from "../lib/storage";
import { usePageStore } from "./PageStoreContext";

interface DemoModeValue {
  isDemoMode: boolean;
  isUnlocked: boolean;
  toggleDemoMode: () => void;
  unlockDemoMode: () => void;
  reloadDemoMode: () => void;
}

const DemoModeContext = createContext<DemoModeValue | null>(null);

export function DemoModeProvider({ children }: { children: ReactNode }) {
  const store = usePageStore();
  const [settings, setSettings] = useState<DemoModeSettings>(() => store.loadDemoMode());

  const change = useCallback(
    (next: (current: DemoModeSettings) => DemoModeSettings) => {
      setSettings((current) => {
        const updated = next(current);
        if (updated !== current) void store.saveDemoMode(updated);
        return updated;
      });
    },
    [store],
  );

  const value: DemoModeValue = {
    isDemoMode: settings.enabled,
    isUnlocked: settings.unlocked,
    toggleDemoMode: () => change((s) => ({ ...s, enabled: !s.enabled })),
    unlockDemoMode: () => change((s) => (s.unlocked ? s : { ...s, unlocked: true })),
    reloadDemoMode: useCallback(() => setSettings(store.loadDemoMode()), [store]),
  };
  return <DemoModeContext.Provider value={value}>{children}</DemoModeContext.Provider>;
}

export function useDemoModeContext(): DemoModeValue {
  const value = useContext(DemoModeContext);
  if (!value) throw new Error("useDemoModeContext must be used within DemoModeProvider");
  return value;
}

import { useEffect, useRef, useState } from "react";
import { usePlatform } from "../platform";
import { useDemoModeContext } from "../hooks/DemoMode";

const UNLOCK_CLICKS = 5;
const RESET_MS = 2000;

/** The version label; five quick clicks unlock the demo-mode switch. */
export function VersionLabel() {
  const platform = usePlatform();
  const { isUnlocked, unlockDemoMode } = useDemoModeContext();
  const [version, setVersion] = useState<string | null>(null);
  const clicks = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    let alive = true;
    platform.appVersion().then(
      (v) => alive && setVersion(v),
      () => {},
    );
    return () => {
      alive = false;
      clearTimeout(timer.current);
    };
  }, [platform]);

  if (version === null) return null;

  const onClick = () => {
    if (isUnlocked) return;
    clearTimeout(timer.current);
    clicks.current += 1;
    if (clicks.current >= UNLOCK_CLICKS) {
      unlockDemoMode();
      clicks.current = 0;
    }
    timer.current = setTimeout(() => {
      clicks.current = 0;
    }, RESET_MS);
  };

  return (
    <span onClick={onClick} className="cursor-pointer select-none text-xs text-gray-400" data-testid="version-label">
      v{version}
    </span>
  );
}

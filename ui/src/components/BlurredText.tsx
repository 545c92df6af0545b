import type { ReactNode } from "react";
import { useDemoModeContext } from "../hooks/DemoMode";

/** Text that demo mode blurs: unselectable and without its tooltip while blurred. */
export function BlurredText({ children, title, className = "" }: { children: ReactNode; title?: string; className?: string }) {
  const { isDemoMode } = useDemoModeContext();
  if (isDemoMode) {
    return (
      <span className={`${className} select-none`} style={{ filter: "blur(8px)" }} data-blurred="true">
        {children}
      </span>
    );
  }
  return (
    <span className={className} title={title}>
      {children}
    </span>
  );
}

import { createRoot } from "react-dom/client";
import { Toaster } from "react-hot-toast";
import { App } from "./components/App";
import { DemoModeProvider } from "./hooks/DemoMode";
import { WithPageStore } from "./hooks/PageStoreContext";
import { TOAST_OPTIONS } from "./hooks/useToast";
import { blockInspection } from "./devtoolsGuard";
import { createHostPlatform, PlatformProvider } from "./platform";
import "./index.css";

blockInspection(document);

createRoot(document.getElementById("root")!).render(
  <PlatformProvider platform={createHostPlatform()}>
    <Toaster position="top-right" toastOptions={TOAST_OPTIONS} />
    <WithPageStore>
      <DemoModeProvider>
        <App />
      </DemoModeProvider>
    </WithPageStore>
  </PlatformProvider>,
);

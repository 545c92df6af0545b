import { useCallback, useEffect, useMemo, useState } from "react";
import { usePlatform } from "../platform";
import { useAnalysisRun } from "../hooks/useAnalysisRun";
import { useAuth } from "../hooks/useAuth";
import { useBatchDelete } from "../hooks/useBatchDelete";
import { useBuyers } from "../hooks/useBuyers";
import { useDemoModeContext } from "../hooks/DemoMode";
import { useDialogs } from "../hooks/useDialogs";
import { useDuplicates } from "../hooks/useDuplicates";
import { useHistory } from "../hooks/useHistory";
import { usePageStore } from "../hooks/PageStoreContext";
import { useToast } from "../hooks/useToast";
import { runForcedCheck, useVersionCheck } from "../hooks/useVersionCheck";
import { useWindowDrop } from "../hooks/useWindowDrop";
import { buyersForRecord, recordBuyerCheck } from "../lib/buyers";
import { resolveSelection } from "../lib/selection";
import type { HistoryRecord } from "../lib/types";
import { BuyerSelectionDialog } from "./BuyerSelectionDialog";
import { BuyerSettingsDialog } from "./BuyerSettingsDialog";
import { ChangelogDialog } from "./ChangelogDialog";
import { ContactPanel } from "./ContactPanel";
import { DropOverlay } from "./DropOverlay";
import { InfoModal } from "./InfoModal";
import { PrivacyContent, TermsContent } from "./LegalContent";
import { LoginDialog } from "./LoginDialog";
import { MainArea } from "./MainArea";
import { NewAnalysisDialog } from "./NewAnalysisDialog";
import { Sidebar } from "./Sidebar";
import type { MenuEntry } from "./SidebarMenu";
import { UpdateDialog } from "./UpdateDialog";
import { WelcomeDialog } from "./WelcomeDialog";

export function App() {
  const platform = usePlatform();
  const toast = useToast();
  const { reloadDemoMode } = useDemoModeContext();
  const store = usePageStore();
  const auth = useAuth(platform);
  const { history, addRecord, deleteRecord, deleteRecords, updateRecordRemark } = useHistory();
  const { buyers, addBuyer, updateBuyer, deleteBuyer, hasBuyerConfig } = useBuyers();
  const { isOpen, openDialog, closeDialog } = useDialogs();
  const versionCheck = useVersionCheck(platform, store);

  useEffect(reloadDemoMode, [reloadDemoMode]);
  const closeSourceDialog = useCallback(() => closeDialog("newAnalysis"), [closeDialog]);
  const run = useAnalysisRun(platform, { history, addRecord, hasBuyerConfig, closeSourceDialog });
  const restoreAuth = auth.restore;
  useEffect(() => {
    void restoreAuth();
  }, [restoreAuth]);

  const [selectedId, setSelectedId] = useState<string | null>(null);
  const shownId = resolveSelection(history, selectedId);
  useEffect(() => {
    if (shownId !== selectedId) setSelectedId(shownId);
  }, [shownId, selectedId]);

  useEffect(() => {
    if (!store.loadOnboarding().hasSeenWelcome) openDialog("welcome");
  }, [store, openDialog]);

  const isDragging = useWindowDrop(platform, run.busy, run.runDropped);
  const batch = useBatchDelete(platform, history, deleteRecords);

  // Checks of every record: the duplicates kept in step with the history;
  // the buyer check of a record made when it is first shown, and kept per
  // record and list of buyers (a record checked against no buyer has none).
  const duplicates = useDuplicates(history);
  const buyerResultOf = useCallback((record: HistoryRecord) => recordBuyerCheck(record, buyers), [buyers]);

  const confirmDelete = async (id: string) => {
    if (!(await platform.ask("确定要删除这条记录吗？", { title: "确认删除", kind: "warning" }))) return;
    deleteRecord(id);
    toast.success("记录已删除");
  };

  const menu: MenuEntry[] = [
    { key: "buyer", icon: "🏢", label: "购买方设置", action: () => openDialog("buyerSettings") },
    { key: "guide", icon: "❓", label: "使用指南", action: () => openDialog("welcome") },
    { key: "contact", icon: "💬", label: "联系客服", action: () => openDialog("contact") },
    { key: "changelog", icon: "📝", label: "更新记录", action: () => openDialog("changelog") },
    { key: "update", icon: "🔄", label: "检查更新", action: () => void runForcedCheck(versionCheck.checkForUpdate, toast) },
  ];
  if (auth.isLoggedIn) menu.push({ key: "logout", icon: "🚪", label: "退出登录", action: () => void auth.logout() });

  const selectedRecord = history.find((r) => r.id === shownId) ?? null;
  const duplicateResult = useMemo(() => (selectedRecord ? duplicates.resultOf(selectedRecord) : null), [duplicates, selectedRecord]);
  const recordBuyers = selectedRecord ? buyersForRecord(selectedRecord, buyers) : [];

  return (
    <DropOverlay isDragging={isDragging}>
      <div className="flex min-h-screen bg-gray-100">
        <Sidebar
          history={history}
          selectedId={shownId}
          duplicateCounts={duplicates.counts}
          buyerResultOf={buyerResultOf}
          busy={run.busy}
          user={auth.isLoggedIn ? auth.user : null}
          menu={menu}
          batch={batch}
          onNewAnalysis={() => openDialog("newAnalysis")}
          onLogin={() => openDialog("login")}
          onSelect={setSelectedId}
          onDelete={(id) => void confirmDelete(id)}
          onUpdateRemark={updateRecordRemark}
        />
        <main className="h-screen min-w-0 flex-1 overflow-auto">
          <MainArea
            selectedRecord={selectedRecord}
            duplicateResult={duplicateResult}
            buyerMismatchResult={selectedRecord ? buyerResultOf(selectedRecord) : null}
            selectedRecordBuyers={recordBuyers}
            loading={run.loading}
            progress={run.progress}
            isProcessing={run.isProcessing}
            onSelectFolder={() => void run.chooseFolder()}
            onSelectFiles={() => void run.chooseFiles()}
            isDragging={isDragging}
          />
        </main>
      </div>
      {isOpen("newAnalysis") && (
        <NewAnalysisDialog
          busy={run.busy}
          onClose={closeSourceDialog}
          onSelectFolder={() => void run.chooseFolder()}
          onSelectFiles={() => void run.chooseFiles()}
        />
      )}
      {isOpen("buyerSettings") && (
        <BuyerSettingsDialog
          buyers={buyers}
          onClose={() => closeDialog("buyerSettings")}
          onAdd={addBuyer}
          onUpdate={updateBuyer}
          onDelete={deleteBuyer}
        />
      )}
      {run.pending && <BuyerSelectionDialog buyers={buyers} onConfirm={run.confirmBuyers} onCancel={run.cancelBuyers} />}
      <LoginDialog
        open={isOpen("login")}
        onClose={() => closeDialog("login")}
        onSendEmailCode={auth.sendEmailCode}
        onSendCode={auth.sendCode}
        onLoginByEmail={auth.loginByEmail}
        onLogin={auth.login}
        onOpenTerms={() => openDialog("terms")}
        onOpenPrivacy={() => openDialog("privacy")}
      />
      <InfoModal open={isOpen("terms")} onClose={() => closeDialog("terms")} title="服务条款" layer="terms">
        <TermsContent />
      </InfoModal>
      <InfoModal open={isOpen("privacy")} onClose={() => closeDialog("privacy")} title="隐私政策" layer="privacy">
        <PrivacyContent />
      </InfoModal>
      <InfoModal open={isOpen("contact")} onClose={() => closeDialog("contact")} title="联系客服" layer="contact">
        <ContactPanel />
      </InfoModal>
      <WelcomeDialog open={isOpen("welcome")} onClose={() => closeDialog("welcome")} />
      <UpdateDialog
        open={versionCheck.showUpdateModal}
        updateInfo={versionCheck.updateInfo}
        status={versionCheck.status}
        progress={versionCheck.progress}
        errorMessage={versionCheck.errorMessage}
        isWindows={versionCheck.isWindows}
        onStart={() => void versionCheck.startDownloadAndInstall()}
        onSkip={versionCheck.skipVersion}
        onRemindLater={versionCheck.remindLater}
        onClose={versionCheck.closeModal}
      />
      <ChangelogDialog open={isOpen("changelog")} onClose={() => closeDialog("changelog")} />
    </DropOverlay>
  );
}

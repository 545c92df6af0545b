import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { usePlatform, type DragPayload } from "../platform";
import { useAnalysis } from "../hooks/useAnalysis";
import { useAuth } from "../hooks/useAuth";
import { useBuyers } from "../hooks/useBuyers";
import { useDemoModeContext } from "../hooks/DemoMode";
import { useHistory } from "../hooks/useHistory";
import { useProgress } from "../hooks/useProgress";
import { useToast } from "../hooks/useToast";
import { runForcedCheck, useVersionCheck } from "../hooks/useVersionCheck";
import { subscribe } from "../hooks/subscribe";
import { buyersForRecord, checkBuyerMismatch } from "../lib/buyers";
import { checkAllDuplicates, checkDuplicates } from "../lib/duplicates";
import { resolveSelection } from "../lib/selection";
import { filesSourceName, sourceNameOf, splitDropped } from "../lib/sources";
import { loadOnboarding, saveBuyerSelection } from "../lib/storage";
import type { AnalysisResult, Buyer, BuyerMismatchResult, HistoryRecord } from "../lib/types";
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
import { Sidebar, type BatchDelete } from "./Sidebar";
import type { MenuEntry } from "./SidebarMenu";
import { UpdateDialog } from "./UpdateDialog";
import { WelcomeDialog } from "./WelcomeDialog";

/** A source waiting for the buyer selection. */
export type PendingSource =
  | { type: "folder"; payload: string }
  | { type: "archive"; payload: string }
  | { type: "files"; payload: string[] };

export function App() {
  const platform = usePlatform();
  const toast = useToast();
  const { reloadDemoMode } = useDemoModeContext();
  const auth = useAuth(platform);
  const { history, loadHistory, addRecord, deleteRecord, deleteRecords, updateRecordRemark } = useHistory();
  const { buyers, loadBuyers, addBuyer, updateBuyer, deleteBuyer, hasBuyerConfig } = useBuyers();
  const analysis = useAnalysis(platform);
  const versionCheck = useVersionCheck(platform);

  useEffect(reloadDemoMode, [reloadDemoMode]);
  const { progress, isProcessing, resetProgress } = useProgress(platform);
  const restoreAuth = auth.restore;
  useEffect(() => {
    loadHistory();
    loadBuyers();
    void restoreAuth();
  }, [loadHistory, loadBuyers, restoreAuth]);

  const [selectedId, setSelectedId] = useState<string | null>(null);
  const shownId = resolveSelection(history, selectedId);
  useEffect(() => {
    if (shownId !== selectedId) setSelectedId(shownId);
  }, [shownId, selectedId]);

  const [newAnalysisOpen, setNewAnalysisOpen] = useState(false);
  const [pending, setPending] = useState<PendingSource | null>(null);
  const [buyerSettingsOpen, setBuyerSettingsOpen] = useState(false);
  const [isDragging, setIsDragging] = useState(false);
  const [batchActive, setBatchActive] = useState(false);
  const [checked, setChecked] = useState<Set<string>>(() => new Set());
  const [contactOpen, setContactOpen] = useState(false);
  const [changelogOpen, setChangelogOpen] = useState(false);
  const [welcomeOpen, setWelcomeOpen] = useState(false);
  const [loginOpen, setLoginOpen] = useState(false);
  const [termsOpen, setTermsOpen] = useState(false);
  const [privacyOpen, setPrivacyOpen] = useState(false);
  useEffect(() => {
    if (!loadOnboarding().hasSeenWelcome) setWelcomeOpen(true);
  }, []);

  const busy = analysis.loading || isProcessing;

  // Checks of every record, recomputed when the history or the buyers change.
  const duplicateResults = useMemo(() => checkAllDuplicates(history), [history]);
  const buyerResults = useMemo(() => {
    const results = new Map<string, BuyerMismatchResult>();
    if (buyers.length === 0) return results;
    for (const record of history) {
      const against = buyersForRecord(record, buyers);
      if (against.length > 0) results.set(record.id, checkBuyerMismatch(record.result, record.sourceName, against));
    }
    return results;
  }, [history, buyers]);

  // The duplicate check after a run compares with the history as the run found it.
  const historyRef = useRef<HistoryRecord[]>(history);
  historyRef.current = history;

  const announce = useCallback(
    (result: AnalysisResult, sourceName: string, chosen: Buyer[], before: HistoryRecord[]) => {
      toast.analysisComplete(result.total_files, result.grand_total);
      const duplicates = checkDuplicates(result, sourceName, undefined, before);
      if (duplicates.historyDuplicateCount > 0) toast.duplicateWarning(duplicates.historyDuplicateCount);
      if (chosen.length > 0) {
        const mismatches = checkBuyerMismatch(result, sourceName, chosen);
        if (mismatches.count > 0) toast.buyerMismatchWarning(mismatches.count);
      }
    },
    [toast],
  );

  const chosenIds = (chosen: Buyer[]) => (chosen.length > 0 ? chosen.map((b) => b.id) : undefined);

  const countOrTell = useCallback(
    async (count: () => Promise<number>, none: string): Promise<boolean> => {
      try {
        if ((await count()) > 0) return true;
        toast.error(none);
      } catch (error) {
        toast.error(error instanceof Error ? error.message : String(error));
      }
      return false;
    },
    [toast],
  );

  const runFolder = useCallback(
    async (path: string, chosen: Buyer[]) => {
      const before = historyRef.current;
      if (!(await countOrTell(() => analysis.countPdfsInFolder(path), "未找到 PDF 文件"))) return;
      resetProgress();
      const result = await analysis.analyzeFolder(path);
      if (result) {
        addRecord(result, "folder", path, chosenIds(chosen));
        announce(result, sourceNameOf(path), chosen, before);
      }
      setNewAnalysisOpen(false);
    },
    [analysis, countOrTell, resetProgress, addRecord, announce],
  );

  const runArchive = useCallback(
    async (path: string, chosen: Buyer[]) => {
      const before = historyRef.current;
      if (!(await countOrTell(() => analysis.countPdfsInArchive(path), "压缩包中未找到 PDF 文件"))) return;
      resetProgress();
      const answer = await analysis.analyzeArchive(path);
      if (!answer) return;
      addRecord(answer.result, answer.type, path, chosenIds(chosen));
      announce(answer.result, sourceNameOf(path), chosen, before);
    },
    [analysis, countOrTell, resetProgress, addRecord, announce],
  );

  const runFiles = useCallback(
    async (paths: string[], chosen: Buyer[]) => {
      const before = historyRef.current;
      if (paths.length === 0) {
        toast.error("未选择 PDF 文件");
        return;
      }
      resetProgress();
      const result = await analysis.analyzeFiles(paths);
      if (!result) return;
      const name = filesSourceName(paths.length);
      addRecord(result, "files", name, chosenIds(chosen));
      announce(result, name, chosen, before);
    },
    [analysis, toast, resetProgress, addRecord, announce],
  );

  const run = useCallback(
    (source: PendingSource, chosen: Buyer[]) => {
      switch (source.type) {
        case "folder":
          return runFolder(source.payload, chosen);
        case "archive":
          return runArchive(source.payload, chosen);
        case "files":
          return runFiles(source.payload, chosen);
      }
    },
    [runFolder, runArchive, runFiles],
  );

  /** Runs a source at once, or holds it for the buyer selection; answers whether it ran. */
  const gate = useCallback(
    async (source: PendingSource): Promise<boolean> => {
      if (hasBuyerConfig) {
        setPending(source);
        return false;
      }
      await run(source, []);
      return true;
    },
    [hasBuyerConfig, run],
  );

  const folderSource = useCallback(
    async (path?: string) => {
      const folder = path ?? (await analysis.selectFolder());
      if (folder) await gate({ type: "folder", payload: folder });
    },
    [analysis, gate],
  );

  const fileSource = useCallback(async () => {
    const picked = await analysis.selectFiles();
    if (picked?.type === "archive") await gate({ type: "archive", payload: picked.paths[0] });
    else if (picked) await gate({ type: "files", payload: picked.paths });
    setNewAnalysisOpen(false);
  }, [analysis, gate]);

  const onDrop = useCallback(
    (paths: string[]) => {
      const action = splitDropped(paths);
      if (action?.type === "archive") void gate({ type: "archive", payload: action.path });
      else if (action?.type === "files") void gate({ type: "files", payload: action.paths });
      else if (action) void folderSource(action.path);
    },
    [gate, folderSource],
  );

  const confirmBuyers = (chosen: Buyer[], tickedIds: string[]) => {
    saveBuyerSelection(tickedIds);
    const source = pending;
    setPending(null);
    if (source) void run(source, chosen);
  };

  // Drag events of the window; drops are ignored while a run is busy.
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const dropRef = useRef(onDrop);
  dropRef.current = onDrop;
  useEffect(() => {
    const ends = [
      subscribe<DragPayload>(platform, "drag-over", () => {
        if (!busyRef.current) setIsDragging(true);
      }),
      subscribe(platform, "drag-leave", () => setIsDragging(false)),
      subscribe<DragPayload>(platform, "drag-drop", (payload) => {
        setIsDragging(false);
        if (!busyRef.current && payload?.paths?.length) dropRef.current(payload.paths);
      }),
    ];
    return () => ends.forEach((end) => end());
  }, [platform]);

  const confirmDelete = async (id: string) => {
    if (!(await platform.ask("确定要删除这条记录吗？", { title: "确认删除", kind: "warning" }))) return;
    deleteRecord(id);
    toast.success("记录已删除");
  };

  const batch: BatchDelete = {
    active: batchActive,
    checked,
    enter: () => {
      setBatchActive(true);
      setChecked(new Set());
    },
    leave: () => {
      setBatchActive(false);
      setChecked(new Set());
    },
    toggle: (id) =>
      setChecked((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    toggleAll: () =>
      setChecked((current) => (history.every((r) => current.has(r.id)) ? new Set() : new Set(history.map((r) => r.id)))),
    deleteChecked: async () => {
      const ids = [...checked];
      if (ids.length === 0) return;
      const question = `确定要删除选中的 ${ids.length} 条记录吗？`;
      if (!(await platform.ask(question, { title: "确认批量删除", kind: "warning" }))) return;
      deleteRecords(ids);
      toast.success(`已删除 ${ids.length} 条记录`);
      setBatchActive(false);
      setChecked(new Set());
    },
  };

  const menu: MenuEntry[] = [
    { key: "buyer", icon: "🏢", label: "购买方设置", action: () => setBuyerSettingsOpen(true) },
    { key: "guide", icon: "❓", label: "使用指南", action: () => setWelcomeOpen(true) },
    { key: "contact", icon: "💬", label: "联系客服", action: () => setContactOpen(true) },
    { key: "changelog", icon: "📝", label: "更新记录", action: () => setChangelogOpen(true) },
    { key: "update", icon: "🔄", label: "检查更新", action: () => void runForcedCheck(versionCheck.checkForUpdate, toast) },
  ];
  if (auth.isLoggedIn) menu.push({ key: "logout", icon: "🚪", label: "退出登录", action: () => void auth.logout() });

  const selectedRecord = history.find((r) => r.id === shownId) ?? null;
  const recordBuyers = selectedRecord ? buyersForRecord(selectedRecord, buyers) : [];

  return (
    <DropOverlay isDragging={isDragging}>
      <div className="flex min-h-screen bg-gray-100">
        <Sidebar
          history={history}
          selectedId={shownId}
          duplicateResults={duplicateResults}
          buyerResults={buyerResults}
          busy={busy}
          user={auth.isLoggedIn ? auth.user : null}
          menu={menu}
          batch={batch}
          onNewAnalysis={() => setNewAnalysisOpen(true)}
          onLogin={() => setLoginOpen(true)}
          onSelect={setSelectedId}
          onDelete={(id) => void confirmDelete(id)}
          onUpdateRemark={updateRecordRemark}
        />
        <main className="h-screen min-w-0 flex-1 overflow-auto">
          <MainArea
            selectedRecord={selectedRecord}
            duplicateResult={selectedRecord ? (duplicateResults.get(selectedRecord.id) ?? null) : null}
            buyerMismatchResult={selectedRecord ? (buyerResults.get(selectedRecord.id) ?? null) : null}
            selectedRecordBuyers={recordBuyers}
            loading={analysis.loading}
            progress={progress}
            isProcessing={isProcessing}
            onSelectFolder={() => void folderSource()}
            onSelectFiles={() => void fileSource()}
            isDragging={isDragging}
          />
        </main>
      </div>
      {newAnalysisOpen && (
        <NewAnalysisDialog
          busy={busy}
          onClose={() => setNewAnalysisOpen(false)}
          onSelectFolder={() => void folderSource()}
          onSelectFiles={() => void fileSource()}
        />
      )}
      {buyerSettingsOpen && (
        <BuyerSettingsDialog
          buyers={buyers}
          onClose={() => setBuyerSettingsOpen(false)}
          onAdd={addBuyer}
          onUpdate={updateBuyer}
          onDelete={deleteBuyer}
        />
      )}
      {pending && <BuyerSelectionDialog buyers={buyers} onConfirm={confirmBuyers} onCancel={() => setPending(null)} />}
      <LoginDialog
        open={loginOpen}
        onClose={() => setLoginOpen(false)}
        onSendEmailCode={auth.sendEmailCode}
        onSendCode={auth.sendCode}
        onLoginByEmail={auth.loginByEmail}
        onLogin={auth.login}
        onOpenTerms={() => setTermsOpen(true)}
        onOpenPrivacy={() => setPrivacyOpen(true)}
      />
      <InfoModal open={termsOpen} onClose={() => setTermsOpen(false)} title="服务条款" layer="terms">
        <TermsContent />
      </InfoModal>
      <InfoModal open={privacyOpen} onClose={() => setPrivacyOpen(false)} title="隐私政策" layer="privacy">
        <PrivacyContent />
      </InfoModal>
      <InfoModal open={contactOpen} onClose={() => setContactOpen(false)} title="联系客服" layer="contact">
        <ContactPanel />
      </InfoModal>
      <WelcomeDialog open={welcomeOpen} onClose={() => setWelcomeOpen(false)} />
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
      <ChangelogDialog open={changelogOpen} onClose={() => setChangelogOpen(false)} />
    </DropOverlay>
  );
}

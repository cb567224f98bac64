import { Suspense, useEffect } from "react";
import { accountStore, restore_account } from "../account/accountStore";
import { SignInGate } from "../account/SignInGate";
import { startControlBridge } from "../assistant/bridge";
import { backend } from "../backend/backend";
import { DriveConflictSheet } from "../drive/DriveConflictSheet";
import { HomeScreen } from "../home/HomeScreen";
import { MediaInfoSheet } from "../convert/MediaInfoSheet";
import { whenIdle } from "../kit/idle";
import { ContextMenuHost } from "../kit/Menu";
import { useScreen } from "../kit/screen";
import { ToastHost } from "../kit/toast";
import { TooltipHost } from "../kit/tooltip";
import { startNativeMenu } from "../editor/menu/native";
import { useEditor } from "../project/session";
import { finishOnClose, openFromOutside, openProjectFile, startAutosave } from "../project/driver";
import { loadRecoveryOffer, watchRecovery } from "../project/recovery";
import { SettingsScreen } from "../settings/SettingsScreen";
import { installClickSounds } from "../sounds/clickSounds";
import { scheduleUpdateChecks } from "../updates/updates";
import { laidOut } from "./laidOut";
import { OpeningCover } from "./OpeningCover";
import { lazyScreen, preloadScreen } from "./screens";

/** Project files handed over from outside, once a user is in: the waiting list, then each "open-project" event. */
function usePendingOpens() {
  const ready = accountStore((s) => s.phase === "ready");
  useEffect(() => {
    if (!ready) return;
    let live = true;
    let unlisten: (() => void) | undefined;
    // When the waiting list cannot be read, nothing opens; a failed open says why.
    backend.takePendingOpen().then(
      (paths) => {
        if (paths.length > 0) void openProjectFile(paths[0]);
      },
      () => undefined,
    );
    void backend
      .onOpenProject((path) => {
        void backend.takePendingOpen().catch(() => undefined);
        void openFromOutside(path);
      })
      .then(
        (off) => {
          if (live) unlisten = off;
          else off();
        },
        () => undefined,
      );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [ready]);
}

/** The native menu bar of the sign-in gate and of the screens other than the editor, which puts up its own. */
function useOtherScreensMenu() {
  const ready = accountStore((s) => s.phase === "ready");
  const onEditor = useScreen((s) => s.screen === "editor");
  const hasProject = useEditor((s) => s.project !== null);
  const editorShown = ready && onEditor && hasProject;
  useEffect(() => (editorShown ? undefined : startNativeMenu(ready ? "home" : "gate")), [editorShown, ready]);
}

function CurrentScreen() {
  const ready = accountStore((s) => s.phase === "ready");
  const screen = useScreen((s) => s.screen);
  const hasProject = useEditor((s) => s.project !== null);
  if (!ready) return <SignInGate />;
  if (screen === "settings") return <SettingsScreen />;
  // The editor shows only with a project; without one, Home.
  const Lazy = screen === "home" || (screen === "editor" && !hasProject) ? null : lazyScreen(screen);
  if (!Lazy) return <HomeScreen />;
  return (
    <Suspense fallback={null}>
      <Lazy />
    </Suspense>
  );
}

/** The page's root: the current screen and the hosts every screen shares. */
export function AppShell() {
  useEffect(() => {
    // The stored session decides between the gate and the screens.
    void restore_account();
    // The native side shows the window once Home is laid out; it shows it anyway after 3 s.
    void laidOut()
      .then(() => backend.windowReady())
      .catch(() => undefined);
    const cancelPreload = whenIdle(() => preloadScreen("editor"));
    const stopUpdates = scheduleUpdateChecks();
    const removeSounds = installClickSounds();
    const stopAutosave = startAutosave();
    const stopRecovery = watchRecovery();
    const stopCloseAnswer = finishOnClose();
    const stopBridge = startControlBridge();
    const stopButtons = backend.reportButtonsTaken();
    void loadRecoveryOffer();
    return () => {
      stopButtons();
      stopAutosave();
      stopRecovery();
      stopCloseAnswer();
      stopBridge();
      cancelPreload();
      stopUpdates();
      removeSounds();
    };
  }, []);
  usePendingOpens();
  useOtherScreensMenu();

  return (
    <>
      <CurrentScreen />
      <OpeningCover />
      <DriveConflictSheet />
      <MediaInfoSheet />
      <ContextMenuHost />
      <ToastHost />
      <TooltipHost />
    </>
  );
}

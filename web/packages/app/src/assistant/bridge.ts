// The page's side of assistant access: each "control-call" of the native side is run with the
// control methods and answered with `control_reply`. Only once the page listens does it tell the
// native side the "aiAccess" preference, so no call is sent before anyone can answer it.
import { backend } from "../backend/backend";
import { detectBeats } from "../catalogue/beats";
import { currentCatalogue } from "../catalogue/catalogue";
import { run_export } from "../export/driver";
import { importPaths } from "../project/importing";
import { useEditor, applyEdit } from "../project/session";
import { useScreen } from "../kit/screen";
import { followAiAccess } from "../prefs/ai_access";
import { prefsStore } from "../prefs/prefs";
import { openProjectFile, saveCurrentProject, startNewProject } from "../project/driver";
import { createMethods, runMethod, type EditorPort } from "./methods";

export const editorPort: EditorPort = {
  screen: () => useScreen.getState().screen,
  workspace: () => useEditor.getState().workspace,
  project: () => useEditor.getState().project,
  path: () => useEditor.getState().path,
  apply: (next, label) => void applyEdit(() => next, label),
  recentProjects: () => backend.recentProjects(),
  createProject: (request) => startNewProject(request),
  stickerIds: async (set) => (await currentCatalogue().stickers(set)).map((s) => s.id),
  openProjectFile: (path) => openProjectFile(path),
  saveProject: () => saveCurrentProject(),
  importMedia: (paths) => importPaths(paths),
  detectBeats: async (assetId) => {
    const asset = useEditor.getState().project?.assets.find((a) => a.id === assetId);
    if (!asset) throw new Error("That music clip is not on the timeline.");
    return detectBeats(asset);
  },
  exportPreset: () => prefsStore.getState().exportPreset,
  runExport: (project, settings, output, jobId, onDrawn, signal) =>
    run_export(
      project,
      settings,
      output,
      jobId,
      (phase, fraction) => {
        if (phase === "text") onDrawn(fraction);
      },
      { signal },
    ),
  onExportProgress: (handler) => {
    let off: (() => void) | null = null;
    let stopped = false;
    void backend
      .onExportProgress((e) => handler(e.jobId, e.fraction))
      .then((unlisten) => {
        if (stopped) unlisten();
        else off = unlisten;
      });
    return () => {
      stopped = true;
      off?.();
    };
  },
  cancelJob: (id) => backend.cancelJob(id),
  now: () => Date.now(),
};

/** Starts answering assistant calls; the answer stops it (the page's root lives as long as the page). */
export function startControlBridge(port: EditorPort = editorPort): () => void {
  const methods = createMethods(port);
  let stopped = false;
  let unlisten: (() => void) | null = null;
  let stopFollowing: (() => void) | null = null;
  void backend
    .onControlCall(({ id, method, params }) => {
      void runMethod(methods, method, params).then((answer) => backend.controlReply(id, answer).catch(() => undefined));
    })
    .then(
      (off) => {
        if (stopped) return off();
        unlisten = off;
        stopFollowing = followAiAccess(prefsStore, (on) => backend.controlSetEnabled(on));
      },
      () => undefined,
    );
  return () => {
    stopped = true;
    unlisten?.();
    stopFollowing?.();
  };
}

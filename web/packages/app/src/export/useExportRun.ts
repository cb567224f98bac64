// Running one export from the sheet: the file name, the driver with its progress in the sheet and
// in the task list, cancelling, and what follows the end (publishing, the share page, the folder).
import { useEffect, useRef, useState, type RefObject } from "react";
import { last_path_part, path_folder, type ExportSettings, type Project } from "@fennlow/engine";
import { backend } from "../backend";
import { errorCode, errorMessage } from "../backend/errors";
import { toast } from "../kit/toast";
import type { prefsStore } from "../prefs/prefs";
import { addTask, finishTask, updateTask } from "../kit/tasks";
import { clearShareStore } from "./share";
import { creditsText, overallFraction, run_export } from "./driver";
import { exportEtaText, stoppedExportReason } from "./sheet_logic";
import { isolate } from "../kit/bidi";

type Prefs = ReturnType<typeof prefsStore.getState>;

export type ExportStatus =
  | { state: "idle" }
  | { state: "text"; fraction: number }
  | { state: "encode"; fraction: number; eta: number | null; speed: number }
  | { state: "done"; output: string; credits: string | null }
  | { state: "failed"; message: string };

/** A file to publish: the publish sheet then stands in the export sheet's place. */
export interface Publishing {
  file: string;
  networks: string[];
  /** Whether it replaces the export sheet that was showing. */
  replacing?: boolean;
}

/** How often the sheet and its task show the encoder's progress. */
const PROGRESS_SHOWN_MS = 1000;
export const baseName = (path: string) => last_path_part(path) || path;

/** The folder of a path; undefined for a bare name. */
export const folderOf = path_folder;

// The save dialog starts where the last export of this run was written (the native side falls
// back to the projects folder): a folder whose export failed is not offered again.
let lastExportFolder: string | undefined;

/** The folder the save dialog starts in: the preference when it names one, else the last written. */
export function exportStartFolder(preferred: string): string | undefined {
  return /^(\/|[A-Za-z]:\\)/.test(preferred) ? preferred : lastExportFolder;
}

/** An export chosen at `output` was written: the next one starts in its folder. */
export function noteExportWritten(output: string): void {
  lastExportFolder = folderOf(output);
}

/** Whether the sheet is still open; cleared (with the share request) when it closes. */
export function useSheetOpen(): RefObject<boolean> {
  const open = useRef(true);
  useEffect(() => () => void ((open.current = false), clearShareStore()), []);
  return open;
}

export interface ExportRequest {
  project: Project;
  settings: ExportSettings;
  /** The settings with the range to export, if only part of the project. */
  withRange: ExportSettings;
  creditsCount: number;
  publishTo: string[];
  /** The share page to open after the export, if the export was asked for one. */
  share: { uploadUrl: string } | null;
  /** The preferences as the sheet last showed them. */
  prefs: Prefs;
}

export function useExportRun(open: RefObject<boolean>, setPublishing: (p: Publishing) => void) {
  const [status, setStatus] = useState<ExportStatus>({ state: "idle" });
  const [cancelling, setCancelling] = useState(false);
  const jobId = useRef(String(Date.now())).current;
  // Cancels the running export in whichever phase it is (drawing, handing over, encoding).
  const stop = useRef<AbortController | null>(null);

  const start = async ({ project, settings, withRange, creditsCount, publishTo, share, prefs }: ExportRequest) => {
    const name = project.name;
    const folder = exportStartFolder(prefs.exportFolder);
    let output: string | null;
    try {
      output = await backend.pickExportPath(name, settings.container, folder);
    } catch (e) {
      setStatus({ state: "failed", message: errorMessage(e) });
      return;
    }
    if (!output) return;
    setStatus({ state: "text", fraction: 0 });
    const controller = new AbortController();
    stop.current = controller;
    const task = addTask({
      kind: "export",
      label: "Exporting " + isolate(baseName(output)),
      fraction: 0,
      cancel: async () => controller.abort(),
    });
    let progressShownAt = -Infinity;
    const unlisten = await backend.onExportProgress((e) => {
      if (e.jobId !== jobId) return;
      // Each redraw of the sheet and of the task list is a frame the computer draws beside the
      // encoder; its progress is worth seeing at most once a second.
      const now = performance.now();
      if (now - progressShownAt < PROGRESS_SHOWN_MS && e.fraction < 1) return;
      progressShownAt = now;
      setStatus({ state: "encode", fraction: e.fraction, eta: e.eta, speed: e.speed });
      updateTask(task, { fraction: overallFraction("encode", e.fraction), detail: exportEtaText(e.eta) });
    });
    try {
      // One picture is a sliver of the whole: the sheet and the task list redraw per whole percent,
      // as the sheet shows it.
      let shown = -1;
      const written = await run_export(
        project,
        withRange,
        output,
        jobId,
        (phase, fraction) => {
          if (phase === "text") {
            const step = Math.floor(100 * overallFraction("text", fraction));
            if (step === shown) return;
            shown = step;
            setStatus({ state: "text", fraction });
            updateTask(task, { fraction: overallFraction("text", fraction), detail: "Drawing text" });
          } else setStatus({ state: "encode", fraction, eta: null, speed: 0 });
        },
        { creditsCard: creditsCount > 0 && prefs.creditsCard, signal: controller.signal },
      );
      noteExportWritten(output);
      const reveal = () => void backend.revealPath(written).catch(() => {});
      updateTask(task, { open: reveal });
      finishTask(task, "done", { detail: "Click to show the file" });
      if (!open.current) toast("Exported " + isolate(baseName(written)) + ".", { tone: "success", action: { label: "Show", run: reveal } });
      let creditsPath: string | null = null;
      if (creditsCount > 0 && prefs.exportCredits) {
        creditsPath = await backend.writeExportCredits(written, creditsText(project) + "\n").catch(() => null);
      }
      setStatus({ state: "done", output: written, credits: creditsPath });
      if (publishTo.length > 0) {
        if (open.current) setPublishing({ file: written, networks: publishTo, replacing: true });
      } else if (share) {
        reveal();
        void backend.openUrl(share.uploadUrl).catch(() => {});
      } else if (prefs.revealAfterExport) reveal();
    } catch (e) {
      if (errorCode(e) === "cancelled") {
        finishTask(task, "cancelled");
        setStatus({ state: "idle" });
      } else {
        const message = errorMessage(e);
        finishTask(task, "failed", { error: message });
        const reason = stoppedExportReason(message);
        if (!open.current) toast("Export stopped: " + reason, { tone: "error" });
        setStatus({ state: "failed", message: reason });
      }
    } finally {
      setCancelling(false);
      unlisten();
    }
  };

  const cancel = () => {
    setCancelling(true);
    stop.current?.abort();
  };

  return { status, cancelling, start, cancel, retry: () => setStatus({ state: "idle" }) };
}

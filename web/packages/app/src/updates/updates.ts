// The automatic self-update through the shell's updater plugin: check, download, offer, install, restart.
import { invoke } from "../backend/backend";
import { toast } from "../kit/toast";
import { needsSave, saveCurrentProject } from "../project/driver";
import { isExporting } from "../export/running";

const FIRST_CHECK_MS = 30_000;
const CHECK_EVERY_MS = 14_400_000;
const OFFER_MS = 86_400_000;
const EXPORT_WAIT_MS = 5_000;
const NOTE_MS = 4_000;

/** What the updater's check answers when there is a newer release. */
export interface Update {
  version: string;
  [key: string]: unknown;
}

let checking = false;
let downloaded: Update | null = null;

export async function checkAndDownloadUpdate(): Promise<void> {
  if (checking || downloaded) return;
  checking = true;
  try {
    const update = await invoke<Update | null>("plugin:updater|check");
    if (!update) return;
    await invoke("plugin:updater|download", { ...update });
    downloaded = update;
    offerUpdate();
  } catch (error) {
    console.warn("[updates] could not check or download:", error);
  } finally {
    checking = false;
  }
}

export function offerUpdate(): void {
  if (!downloaded) return;
  toast(`Fennlow ${downloaded.version} is ready`, {
    icon: "download",
    ms: OFFER_MS,
    action: { label: "Restart", run: () => void installUpdate() },
  });
}

export async function installUpdate(): Promise<void> {
  const update = downloaded;
  if (!update) return;
  if (isExporting()) {
    toast("Fennlow restarts once the export has finished", { ms: NOTE_MS });
    const wait = setInterval(() => {
      if (isExporting()) return;
      clearInterval(wait);
      offerUpdate();
    }, EXPORT_WAIT_MS);
    return;
  }
  try {
    if (needsSave()) await saveCurrentProject();
    await invoke("plugin:updater|install", { ...update });
    await invoke("plugin:process|restart");
  } catch (error) {
    console.warn("[updates] could not install:", error);
    toast("The update could not be installed. Fennlow will try again later.", { tone: "error" });
    downloaded = null;
  }
}

/** Checks 30 s after start and every 4 hours; nothing when automation drives the page. Answers the stop. */
export function scheduleUpdateChecks(): () => void {
  if (typeof navigator !== "undefined" && navigator.webdriver) return () => undefined;
  let every: ReturnType<typeof setInterval> | undefined;
  const first = setTimeout(() => {
    void checkAndDownloadUpdate();
    every = setInterval(() => void checkAndDownloadUpdate(), CHECK_EVERY_MS);
  }, FIRST_CHECK_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}

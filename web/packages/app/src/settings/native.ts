// What the settings pages ask the native side about: its one setting, where it keeps things,
// the address of the latest-release record, and what the caches take.
import { backend, type CacheSizes } from "../backend/backend";
import { folderHint, homeOf, sameFields } from "./logic";

export interface NativeSettings {
  notifications: boolean;
  releaseApi?: string;
  projectsDir?: string;
  cacheDir?: string;
  dataDir?: string;
}

// The latest answers, which a page shown again draws from its first frame (drawing it a frame
// later cost the desktop window a second full paint); each page still asks afresh.
let settings: NativeSettings | null = null;
let sizes: CacheSizes | null = null;
let asking: Promise<NativeSettings> | null = null;

/** The native settings; calls made while one is on its way share its answer. */
export function readNativeSettings(): Promise<NativeSettings> {
  asking ??= backend.settingsGet().then(
    (s) => {
      asking = null;
      settings = sameFields(settings, s) ? settings! : s;
      return settings;
    },
    (error: unknown) => {
      asking = null;
      throw error;
    },
  );
  return asking;
}

export const lastNativeSettings = (): NativeSettings | null => settings;

/** The notifications setting the native side confirmed after a change. */
export function noteNotifications(on: boolean): void {
  if (settings && settings.notifications !== on) settings = { ...settings, notifications: on };
}

/** What the caches take, the same object as before when nothing changed. */
export async function readCacheSizes(): Promise<CacheSizes> {
  return noteCacheSizes(await backend.cacheSizes());
}

export const lastCacheSizes = (): CacheSizes | null => sizes;

export function noteCacheSizes(s: CacheSizes): CacheSizes {
  sizes = sameFields(sizes, s) ? sizes! : s;
  return sizes;
}

/** The home folder, when the data or cache folder sits where the system puts it by default. */
export function homeFolder(s: NativeSettings): string {
  return homeOf(s.dataDir ?? "", s.cacheDir ?? "");
}

/** A folder the native side reported, as the pages show it ("~/Videos/Fennlow"). */
export function shownFolder(s: NativeSettings, folder: string | undefined): string {
  return folder ? folderHint(folder, homeFolder(s)) : "";
}

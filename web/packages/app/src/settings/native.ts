// What the settings pages ask the native side about: its one setting, where it keeps things,
// and the address of the latest-release record.
import { backend } from "../backend/backend";
import { folderHint, homeOf } from "./logic";

export interface NativeSettings {
  notifications: boolean;
  releaseApi?: string;
  projectsDir?: string;
  cacheDir?: string;
  dataDir?: string;
}

export const readNativeSettings = (): Promise<NativeSettings> => backend.settingsGet();

/** The home folder, when the data or cache folder sits where the system puts it by default. */
export function homeFolder(s: NativeSettings): string {
  return homeOf(s.dataDir ?? "", s.cacheDir ?? "");
}

/** A folder the native side reported, as the pages show it ("~/Videos/Fennlow"). */
export function shownFolder(s: NativeSettings, folder: string | undefined): string {
  return folder ? folderHint(folder, homeFolder(s)) : "";
}

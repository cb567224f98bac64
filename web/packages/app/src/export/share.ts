// Where a finished video is going: the share targets and the small store that carries the
// chosen one into the export sheet, which reads it when it opens and clears it when it closes.
import { create } from "zustand";
import { export_preset } from "@fennlow/engine";

export interface ShareTarget {
  id: string;
  name: string;
  /** The export preset the target exports with. */
  presetId: string;
  icon: string;
  shape: "tall" | "wide";
  /** The network's own page for uploading a file. */
  uploadUrl: string;
}

export const shareTargets: readonly ShareTarget[] = Object.freeze([
  { id: "tiktok", name: "TikTok", presetId: "tiktok", icon: "short-video", shape: "tall", uploadUrl: "https://www.tiktok.com/upload" },
  { id: "instagram", name: "Instagram", presetId: "reels", icon: "camera", shape: "tall", uploadUrl: "https://www.instagram.com/" },
  {
    id: "youtube",
    name: "YouTube",
    presetId: "youtube-1080",
    icon: "play-box",
    shape: "wide",
    uploadUrl: "https://www.youtube.com/upload",
  },
  {
    id: "shorts",
    name: "YouTube Shorts",
    presetId: "shorts",
    icon: "short-video",
    shape: "tall",
    uploadUrl: "https://www.youtube.com/upload",
  },
  { id: "x", name: "X", presetId: "x", icon: "share", shape: "wide", uploadUrl: "https://x.com/compose/post" },
  { id: "linkedin", name: "LinkedIn", presetId: "linkedin", icon: "user", shape: "wide", uploadUrl: "https://www.linkedin.com/feed/" },
  { id: "facebook", name: "Facebook", presetId: "facebook", icon: "heart", shape: "wide", uploadUrl: "https://www.facebook.com/" },
  { id: "whatsapp", name: "WhatsApp status", presetId: "whatsapp", icon: "mic", shape: "tall", uploadUrl: "https://web.whatsapp.com/" },
]);

export interface ShareState {
  presetId: string | null;
  share: ShareTarget | null;
  publishFile: string | null;
  publishTo: string[];
}

const EMPTY: ShareState = { presetId: null, share: null, publishFile: null, publishTo: [] };

export const shareStore = create<ShareState>(() => ({ ...EMPTY }));

/** The export sheet opens on this target's preset and says where the file is going. */
export function chooseShareTarget(target: ShareTarget): void {
  shareStore.setState({ presetId: target.presetId, share: target });
}

export function clearShareStore(): void {
  shareStore.setState({ ...EMPTY });
}

/** The first tall target for a portrait project, else the first wide one. */
export function firstTarget(width: number, height: number): ShareTarget {
  const shape = height > width ? "tall" : "wide";
  return shareTargets.find((t) => t.shape === shape) ?? shareTargets[0];
}

/** "1080×1920, H264": the size and codec the target exports with. */
export function targetSummary(target: ShareTarget): string {
  const preset = export_preset(target.presetId);
  return preset ? `${preset.width}×${preset.height}, ${preset.videoCodec.toUpperCase()}` : "";
}

// A new project asset from a probe record of the native side.
import { make_id, type Asset, type AssetKind, type FrameRate } from "@fennlow/engine";

/** The probe record that the media commands answer for one file. */
export interface ProbeRecord {
  path: string;
  name: string;
  kind: AssetKind;
  hash: string;
  size: number;
  duration: number;
  startTime?: number | null;
  videoStart?: number | null;
  audioStart?: number | null;
  audioEnd?: number | null;
  pictureEnd?: number | null;
  width?: number | null;
  height?: number | null;
  fps?: FrameRate | null;
  rotation?: number | null;
  hasAudio: boolean;
  audioChannels?: number | null;
  codec?: string | null;
}

const ROTATIONS = [0, 90, 180, 270] as const;

/** The asset of a probed file, under a new id; members the probe left empty stay absent. */
export function assetFromProbe(probe: ProbeRecord): Asset {
  const asset: Asset = {
    id: make_id("asset"),
    kind: probe.kind,
    name: probe.name,
    path: probe.path,
    hash: probe.hash,
    size: probe.size,
    duration: probe.duration,
    hasAudio: probe.hasAudio,
  };
  if (probe.startTime != null) asset.startTime = probe.startTime;
  if (probe.videoStart != null) asset.videoStart = probe.videoStart;
  if (probe.audioStart != null) asset.audioStart = probe.audioStart;
  if (probe.audioEnd != null) asset.audioEnd = probe.audioEnd;
  if (probe.pictureEnd != null) asset.pictureEnd = probe.pictureEnd;
  if (probe.width != null) asset.width = probe.width;
  if (probe.height != null) asset.height = probe.height;
  if (probe.fps != null) asset.fps = { num: probe.fps.num, den: probe.fps.den };
  const rotation = ROTATIONS.find((r) => r === probe.rotation);
  if (rotation !== undefined) asset.rotation = rotation;
  if (probe.audioChannels != null) asset.audioChannels = probe.audioChannels;
  if (probe.codec != null) asset.codec = probe.codec;
  return asset;
}

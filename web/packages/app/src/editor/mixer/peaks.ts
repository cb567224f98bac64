// The waveform peaks the meters estimate levels from when no sound graph runs: one page-wide
// media cache, asked for the peaks of the assets under the playhead as they are needed.
import type { Project } from "@fennlow/engine";
import { mediaCache } from "../../project/media_cache";
import type { PeaksOf } from "./levels";

/** Peaks of the assets under time t, asked for when missing; answers what is loaded. */
export function peaksNear(project: Project, t: number): PeaksOf {
  const c = mediaCache;
  for (const track of project.tracks) {
    for (const clip of track.clips) {
      if (!clip.assetId || t < clip.start || t >= clip.start + clip.duration) continue;
      const asset = project.assets.find((a) => a.id === clip.assetId);
      if (asset && asset.hasAudio && asset.kind !== "image") c.requestPeaks(asset);
    }
  }
  const peaks = c.state.peaks;
  return (id) => {
    const p = Object.prototype.hasOwnProperty.call(peaks, id) ? peaks[id] : undefined;
    return Array.isArray(p) ? p : undefined;
  };
}

// Where the meters' readings come from, once per animation frame: the preview's sound graph
// while it plays, else the waveform peaks of the clips under the playhead.
import { is_audible, type Project } from "@fennlow/engine";
import { poolLevels, poolTrackLevels } from "@fennlow/preview";
import { requestEditorFrame } from "../../viewer/frames";
import { useEditor } from "../store";
import { mediaCache } from "../media/caches";
import { estimateLevels } from "./levels";
import { peaksNear } from "./peaks";

export type Reading = readonly [number, number];
const SILENCE: Reading = [0, 0];

/** The mix's levels now. */
export function masterReading(): Reading {
  const s = useEditor.getState();
  if (s.playing) {
    const live = poolLevels();
    if (live) return live;
  }
  return s.project ? estimateLevels(s.project, s.playhead, peaksNear(s.project, s.playhead)) : SILENCE;
}

/** One track's levels now; silence when the track is not heard. */
export function trackReading(trackId: string): Reading {
  const s = useEditor.getState();
  const project: Project | null = s.project;
  const track = project?.tracks.find((t) => t.id === trackId);
  if (!project || !track || !is_audible(project, track)) return SILENCE;
  // With the sound graph running, a track without a bus yet has made no sound.
  if (s.playing && poolLevels()) return poolTrackLevels()[trackId] ?? SILENCE;
  return estimateLevels(project, s.playhead, peaksNear(project, s.playhead), trackId);
}

/** Draws one frame of a meter; answers whether it still moves (falls, holds, or is not at rest). */
type FrameListener = (now: number) => boolean;
const listeners = new Set<FrameListener>();
let cancelFrame: (() => void) | null = null;
let unwatch: (() => void) | null = null;

function tick(now: number): void {
  cancelFrame = null;
  let moving = useEditor.getState().playing;
  for (const l of [...listeners]) if (l(now)) moving = true;
  if (moving) wake();
}

/** Asks for the next frame unless one is asked for already. */
function wake(): void {
  if (listeners.size > 0 && cancelFrame === null) cancelFrame = requestEditorFrame(tick);
}

/**
 * Calls the listener once per animation frame while it is registered (and the editor is not
 * covered by the export sheet); one loop serves all meters. Once every meter is at rest and
 * nothing plays, the loop rests too, until the editor or the loaded peaks change (the playhead,
 * the project, playing), which are all a reading comes from.
 */
export function onMeterFrame(listener: FrameListener): () => void {
  listeners.add(listener);
  if (!unwatch) {
    const offs = [useEditor.subscribe(wake), mediaCache.store.subscribe(wake)];
    unwatch = () => offs.forEach((off) => off());
  }
  wake();
  return () => {
    listeners.delete(listener);
    if (listeners.size > 0) return;
    cancelFrame?.();
    cancelFrame = null;
    unwatch?.();
    unwatch = null;
  };
}

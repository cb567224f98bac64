// One pointer edit on clips and what each pointer position makes of it: the engine's change on
// the present project and the time the snap line shows.
import {
  find_clip,
  move_clips,
  roll_edit,
  slide_clip,
  slip_clip,
  snap_points,
  trim_end,
  trim_start,
  type Clip,
  type Project,
  type Track,
} from "@fennlow/engine";
import { useEditor } from "../store";
import { canMoveTo, laneAt, moveDelta, snapAt, type DragMode, type Lane } from "./geometry";

/** The undo step each kind of drag is recorded as. */
export const LABELS: Record<DragMode, string> = {
  move: "Move",
  "trim-start": "Trim",
  "trim-end": "Trim",
  roll: "Roll",
  slip: "Slip",
  slide: "Slide",
};

export interface Drag {
  mode: DragMode;
  pointerId: number;
  clip: Clip;
  track: Track;
  neighbour: Clip | null;
  ids: string[];
  startX: number;
  startY: number;
  began: boolean;
  result: Project | null;
  ripple: boolean;
  x: number;
  y: number;
  /** Snap points of the present project, found again only when the present changes. */
  points: number[] | null;
  pointsOf: Project | null;
}

/** The clip ids a press on `clip` selects: it and, with linking on, the clips linked with it. */
export function withLinked(project: Project, ids: readonly string[], linking: boolean): string[] {
  if (!linking) return [...ids];
  const set = new Set(ids);
  for (const track of project.tracks)
    for (const c of track.clips) {
      if (c.linkedTo && set.has(c.linkedTo)) set.add(c.id);
    }
  for (const id of ids) {
    const linkedTo = find_clip(project, id)?.clip.linkedTo;
    if (linkedTo) set.add(linkedTo);
  }
  return [...set];
}

export const snapPointsOf = (p: Project, exclude: readonly string[]) =>
  snap_points(p, { exclude, playhead: useEditor.getState().playhead });

// The present project rarely changes during a drag: its points are found once per present.
function dragPoints(d: Drag, present: Project, exclude: readonly string[]) {
  if (d.pointsOf !== present || d.points === null) {
    d.points = snapPointsOf(present, exclude);
    d.pointsOf = present;
  }
  return d.points;
}

/**
 * The change the drag makes at its pointer position on the present project (`dt` seconds from
 * the press) and the time of the snap line, if it snapped.
 */
export function dragChange(d: Drag, present: Project, lanes: readonly Lane[], dt: number, zoom: number, snapping: boolean) {
  // The clips as they are now: a probe result may have changed them since the press.
  const clip = find_clip(present, d.clip.id)?.clip ?? d.clip;
  const neighbour = d.neighbour ? (find_clip(present, d.neighbour.id)?.clip ?? d.neighbour) : null;
  let line: number | null = null;
  let change: (p: Project) => Project;
  switch (d.mode) {
    case "move": {
      const r = moveDelta(clip, dt, dragPoints(d, present, d.ids), zoom, snapping);
      line = r.snapAt;
      const lane = laneAt(lanes, d.y);
      const to = lane && lane.track.id !== d.track.id && canMoveTo(d.track, lane.track) ? lane.track.id : undefined;
      change = (p) => move_clips(p, d.ids, { deltaTime: r.delta, toTrackId: to });
      break;
    }
    case "trim-start": {
      const s = snapAt(Math.max(0, clip.start + dt), dragPoints(d, present, [clip.id]), zoom, snapping);
      line = s.snapped ? s.t : null;
      change = (p) => trim_start(p, clip.id, s.t, { ripple: d.ripple });
      break;
    }
    case "trim-end": {
      const s = snapAt(clip.start + clip.duration + dt, dragPoints(d, present, [clip.id]), zoom, snapping);
      line = s.snapped ? s.t : null;
      change = (p) => trim_end(p, clip.id, s.t, { ripple: d.ripple });
      break;
    }
    case "roll": {
      const [left, right] = neighbour!.start < clip.start ? [neighbour!, clip] : [clip, neighbour!];
      const s = snapAt(right.start + dt, dragPoints(d, present, [left.id, right.id]), zoom, snapping);
      line = s.snapped ? s.t : null;
      change = (p) => roll_edit(p, left.id, right.id, s.t);
      break;
    }
    case "slip":
      change = (p) => slip_clip(p, clip.id, -dt * clip.speed);
      break;
    case "slide":
      change = (p) => slide_clip(p, clip.id, dt);
      break;
  }
  return { change, line };
}

/**
 * Clips that land on the main track are packed there; until the drop they are drawn lifted where
 * the pointer holds them: their left edges in content pixels at the layout zoom `lz`.
 */
export function liftedOnMain(d: Drag, present: Project, next: Project, dt: number, lz: number): Record<string, number> | null {
  const main = next.tracks.find((t) => t.main);
  const up: Record<string, number> = {};
  let any = false;
  for (const id of d.ids) {
    const was = find_clip(present, id)?.clip;
    if (was && main?.clips.some((c) => c.id === id)) {
      up[id] = Math.max(0, (was.start + dt) * lz);
      any = true;
    }
  }
  return any ? up : null;
}

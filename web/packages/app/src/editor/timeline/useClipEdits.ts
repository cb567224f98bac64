// The pointer on the lanes: presses that select, split and seek, the drags that edit clips, the
// hand and zoom tools and the context menus. A drag is the store's held edit: the lanes draw the
// engine's result on the present project without touching the history (again whenever the
// history changes meanwhile, as when a probe result arrives or an undo is pressed), and the
// release records the change onto the project as it is then as one undo step.
import {
  useEffect,
  useRef,
  useState,
  type Dispatch,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
  type SetStateAction,
} from "react";
import { find_clip, project_duration, split_clips, type Project } from "@fennlow/engine";
import { openContextMenu } from "../../kit/Menu";
import { pause } from "../../viewer/playback";
import { clickSound } from "../../sounds/clickSounds";
import { applyEdit, currentProject, holdEdit, releaseHeld, seek, useEditor, type Tool } from "../store";
import { clampScroll, clipNear, dragBegins, dragMode, edgeAt, laneAt, neighbourAt, snapAt, timeAt, zoomAbout, type Lane } from "./geometry";
import { dragChange, LABELS, liftedOnMain, snapPointsOf, withLinked, type Drag } from "./dragStep";
import { clipMenu, laneMenu } from "./menus";
import type { TimelineView } from "./useTimelineView";

export interface ClipEditsInput {
  stored: Project | null;
  lanes: readonly Lane[];
  tool: Tool;
  zoom: number;
  snapping: boolean;
  duration: number;
  /** The full workspace's lane menu. */
  full: boolean;
  lanesRef: RefObject<HTMLDivElement | null>;
  view: TimelineView;
  /** Shows a drag's result in place of the present project (null: the present project). */
  setPreview: Dispatch<SetStateAction<Project | null>>;
}

export function useClipEdits({ stored, lanes, tool, zoom, snapping, duration, full, lanesRef, view: v, setPreview }: ClipEditsInput) {
  const { scroll, width, setScroll, view } = v;
  const [snapLine, setSnapLine] = useState<number | null>(null);
  const [blade, setBlade] = useState<number | null>(null);
  const [dropped, setDropped] = useState<string[]>([]);
  const [lifted, setLifted] = useState<Record<string, number> | null>(null);
  // Whether a pointer edit has begun (the easy clip bar hides meanwhile).
  const [moving, setMoving] = useState(false);
  const lastSnap = useRef<number | null>(null);
  const drag = useRef<Drag | null>(null);
  const frame = useRef<number | null>(null);

  useEffect(() => {
    if (tool !== "blade") setBlade(null);
  }, [tool]);

  const pointerAt = (e: { clientX: number; clientY: number }) => {
    const el = lanesRef.current!;
    const box = el.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top + el.scrollTop };
  };

  /**
   * The clip under a press with its box on screen: the clip's own element, or in a span of
   * narrow clips the clip under the pointer (within a pixel).
   */
  const pressedClip = (e: { target: EventTarget | null; clientX: number }, p: Project) => {
    const el = e.target as HTMLElement;
    const own = el.closest<HTMLElement>("[data-clip]");
    if (own) {
      const found = find_clip(p, own.dataset.clip!);
      return found && { ...found, box: own.getBoundingClientRect() as { left: number; width: number } };
    }
    if (!el.closest("[data-span]")) return undefined;
    const laneId = el.closest<HTMLElement>("[data-track]")?.dataset.track;
    const track = p.tracks.find((t) => t.id === laneId);
    if (!track) return undefined;
    const { zoom: z, scroll: sc } = view.current;
    const lanesLeft = lanesRef.current!.getBoundingClientRect().left;
    const clip = clipNear(track, timeAt(e.clientX - lanesLeft, sc, z), 1 / z);
    if (!clip) return undefined;
    return { clip, track, box: { left: lanesLeft + clip.start * z - sc, width: Math.max(2, clip.duration * z) } };
  };

  /**
   * The engine's result for the drag at pointer x, y on the present project; the last good
   * result when it refuses. The change itself becomes the store's held edit.
   */
  const step = (d: Drag) => {
    const { zoom: z } = view.current;
    const dt = (d.x - d.startX) / z;
    const present = currentProject();
    if (!present) return;
    let line: number | null = null;
    try {
      const r = dragChange(d, present, lanes, dt, z, useEditor.getState().snapping);
      line = r.line;
      const next = r.change(present);
      if (d.mode === "move") setLifted(liftedOnMain(d, present, next, dt, view.current.lz));
      holdEdit(r.change, { quiet: true });
      d.result = next;
      setPreview(next);
    } catch {
      // An edit the engine refuses keeps the last good result.
    }
    setSnapLine(line);
    // Each time the snap line moves to a new time it ticks.
    if (line !== null && line !== lastSnap.current) clickSound("toggle");
    lastSnap.current = line;
  };

  const finish = (commit: boolean) => {
    const d = drag.current;
    drag.current = null;
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    if (!d) return;
    if (commit && d.began) step(d);
    setSnapLine(null);
    setPreview(null);
    setLifted(null);
    setMoving(false);
    lastSnap.current = null;
    // The change is recorded onto the project as it is now, not the one of the press.
    if (releaseHeld(LABELS[d.mode], { commit: commit && d.began && d.result !== null })) {
      setDropped(d.mode === "move" ? d.ids : [d.clip.id]);
      setTimeout(() => setDropped([]), 360);
    }
  };

  // Whatever changes the history during a drag (a probe result, an undo) is drawn under it.
  useEffect(() => {
    const d = drag.current;
    if (d?.began && d.result !== null) step(d);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stored]);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !stored) return;
    if (v.laid) v.settleZoom();
    const at = pointerAt(e);
    const time = timeAt(at.x, scroll, zoom);
    if (tool === "hand") {
      pan(e, view, setScroll);
      return;
    }
    if (tool === "zoom") {
      const r = zoomAbout(zoom, scroll, e.altKey ? 1 / 1.5 : 1.5, at.x);
      useEditor.setState({ zoom: r.zoom });
      setScroll(clampScroll(r.scroll, duration, r.zoom, width));
      return;
    }
    const found = pressedClip(e, stored);
    if (!found) {
      useEditor.setState({ selection: [] });
      pause();
      seek(time);
      return;
    }
    const { clip, track } = found;
    if (track.locked) return;
    const state = useEditor.getState();
    if (tool === "blade") {
      const s = snapAt(time, snapPointsOf(stored, []), zoom, state.snapping);
      applyEdit((p) => split_clips(p, s.t, [clip.id]), "Split");
      return;
    }
    if (tool === "track-select") {
      const tracks = e.shiftKey ? stored.tracks.filter((t) => !t.locked) : [track];
      const ids = tracks.flatMap((t) => t.clips.filter((c) => c.start >= clip.start - 0.000001).map((c) => c.id));
      useEditor.setState({ selection: ids });
      return;
    }
    let ids = state.selection;
    if (e.shiftKey || e.ctrlKey || e.metaKey) {
      const flip = withLinked(stored, [clip.id], state.linking);
      const current = new Set(state.selection);
      const on = !current.has(clip.id);
      for (const id of flip) {
        if (on) current.add(id);
        else current.delete(id);
      }
      ids = [...current];
      useEditor.setState({ selection: ids });
      if (!on) return;
    } else if (!ids.includes(clip.id)) {
      ids = withLinked(stored, [clip.id], state.linking);
      useEditor.setState({ selection: ids });
    }
    const box = found.box;
    const edge = edgeAt(e.clientX - box.left, box.width);
    const neighbour = edge ? neighbourAt(track, clip, edge) : null;
    const mode = dragMode(tool, edge, neighbour !== null, e.altKey);
    pause();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = {
      mode,
      pointerId: e.pointerId,
      clip,
      track,
      neighbour,
      ids: mode === "move" ? ids.filter((id) => !find_clip(stored, id)?.track.locked) : [clip.id],
      startX: at.x,
      startY: at.y,
      began: false,
      result: null,
      ripple: tool === "ripple",
      x: at.x,
      y: at.y,
      points: null,
      pointsOf: null,
    };
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const at = pointerAt(e);
    if (tool === "blade" && !drag.current) {
      const p = useEditor.getState().project;
      if (p) setBlade(snapAt(timeAt(at.x, scroll, zoom), snapPointsOf(p, []), zoom, snapping).t);
    }
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    d.x = at.x;
    d.y = at.y;
    if (!d.began) {
      if (!dragBegins(d.mode, at.x - d.startX, at.y - d.startY)) return;
      d.began = true;
      setMoving(true);
    }
    if (frame.current === null)
      frame.current = requestAnimationFrame(() => {
        frame.current = null;
        if (drag.current) step(drag.current);
      });
  };

  // A clip's menu (the clip is selected first) or a lane's menu at the time under the pointer.
  const onContextMenu = (e: React.MouseEvent<HTMLDivElement>) => {
    const p = useEditor.getState().project;
    if (!p || drag.current) return;
    const found = pressedClip(e, p);
    if (found) {
      if (!useEditor.getState().selection.includes(found.clip.id)) useEditor.setState({ selection: [found.clip.id] });
      const gone = found.clip.assetId !== undefined && useEditor.getState().missing.includes(found.clip.assetId);
      openContextMenu(e, clipMenu(p, found.track, found.clip, gone));
      return;
    }
    const at = pointerAt(e);
    const lane = laneAt(lanes, at.y);
    if (lane) openContextMenu(e, laneMenu(lane.track, timeAt(at.x, scroll, zoom), full));
    else e.preventDefault();
  };

  return {
    snapLine,
    blade,
    dropped,
    lifted,
    moving,
    onPointerDown,
    onPointerMove,
    onPointerEnd: () => finish(true),
    onPointerLeave: () => tool === "blade" && setBlade(null),
    onContextMenu,
  };
}

// The hand tool: horizontal movement scrolls the timeline, vertical the lanes.
function pan(e: ReactPointerEvent<HTMLDivElement>, view: TimelineView["view"], setScroll: TimelineView["setScroll"]) {
  const el = e.currentTarget;
  el.setPointerCapture(e.pointerId);
  document.body.classList.add("is-panning");
  let lastX = e.clientX;
  let lastY = e.clientY;
  const move = (ev: PointerEvent) => {
    const { zoom: z, scroll: sc, width: w } = view.current;
    const p = useEditor.getState().project;
    setScroll(clampScroll(sc - (ev.clientX - lastX), p ? project_duration(p) : 0, z, w));
    el.scrollTop -= ev.clientY - lastY;
    lastX = ev.clientX;
    lastY = ev.clientY;
  };
  const up = () => {
    document.body.classList.remove("is-panning");
    el.removeEventListener("pointermove", move);
    el.removeEventListener("pointerup", up);
    el.removeEventListener("pointercancel", up);
  };
  el.addEventListener("pointermove", move);
  el.addEventListener("pointerup", up);
  el.addEventListener("pointercancel", up);
}

// The timeline panel: tracks and the clips in view, the ruler and the playhead, and the pointer
// edits on clips. A drag is the store's held edit: the timeline draws the engine's result on the
// present project without touching the history (again whenever the history changes meanwhile,
// as when a probe result arrives or an undo is pressed), and the release records the change
// onto the project as it is then as one undo step.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  find_clip,
  move_clips,
  project_duration,
  roll_edit,
  set_track_props,
  slide_clip,
  slip_clip,
  snap_points,
  split_clips,
  timeline_beats,
  trim_end,
  trim_start,
  type Asset,
  type Clip,
  type Project,
  type Track,
} from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { openContextMenu } from "../../kit/Menu";
import { pause } from "../../viewer/playback";
import { clickSound } from "../../sounds/clickSounds";
import { timecodeText } from "../../viewer/rules";
import { applyEdit, currentProject, holdEdit, playheadSignal, releaseHeld, seek, onZoomToFit, useEditor, type Tool } from "../store";
import {
  canMoveTo,
  clampScroll,
  clipKindWith,
  clipNear,
  contentHeight,
  contentWidth,
  dragBegins,
  dragMode,
  edgeAt,
  HEADER_WIDTH,
  laneAt,
  laneItems,
  layoutLanes,
  moveDelta,
  neighbourAt,
  renderWindow,
  rulerLabel,
  rulerSpacing,
  RULER_HEIGHT,
  snapAt,
  timeAt,
  visibleClips,
  zoomAbout,
  type DragMode,
  type Lane,
  type TimelineWorkspace,
} from "./geometry";
import { useTimelineDrops, type DropView } from "./drops";
import { ClipView } from "./ClipView";
import { clipInView, keyframeRows, keyframeTarget, transitionTitle } from "./drawing";
import { EasyClipBar } from "./EasyClipBar";
import { RulerMarkers } from "./RulerMarkers";
import { clipMenu, laneMenu } from "./menus";
import { TimelineToolbar } from "./Toolbar";
import "./timeline.css";

const LABELS: Record<DragMode, string> = {
  move: "Move",
  "trim-start": "Trim",
  "trim-end": "Trim",
  roll: "Roll",
  slip: "Slip",
  slide: "Slide",
};

interface Drag {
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
function withLinked(project: Project, ids: readonly string[], linking: boolean): string[] {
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

export function Timeline({ workspace }: { workspace: TimelineWorkspace }) {
  const stored = useEditor((s) => s.project);
  const zoom = useEditor((s) => s.zoom);
  const selection = useEditor((s) => s.selection);
  const chosenTool = useEditor((s) => s.tool);
  const snapping = useEditor((s) => s.snapping);
  const missing = useEditor((s) => s.missing);
  const inPoint = useEditor((s) => s.inPoint);
  const outPoint = useEditor((s) => s.outPoint);
  const keyframeLanes = useEditor((s) => s.keyframeLanes);
  const tool: Tool = workspace === "darazav" ? "select" : chosenTool;
  const full = workspace === "dadurid";

  const [preview, setPreview] = useState<Project | null>(null);
  const [scroll, setScroll] = useState(0);
  const [width, setWidth] = useState(800);
  const [snapLine, setSnapLine] = useState<number | null>(null);
  const [blade, setBlade] = useState<number | null>(null);
  const [dropped, setDropped] = useState<string[]>([]);
  const [zooming, setZooming] = useState(false);
  // While the wheel zooms, the clips stay laid out at the zoom and scroll the zooming began at
  // and the content is scaled to the live zoom: one layout when the wheel stops, not one per step.
  const [laid, setLaid] = useState<{ zoom: number; scroll: number } | null>(null);
  const [lifted, setLifted] = useState<Record<string, number> | null>(null);
  // Whether a pointer edit has begun (the easy clip bar hides meanwhile).
  const [moving, setMoving] = useState(false);
  const lastSnap = useRef<number | null>(null);
  const lanesRef = useRef<HTMLDivElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const rulerRef = useRef<HTMLCanvasElement>(null);
  const timecodeRef = useRef<HTMLSpanElement>(null);
  const headsRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const frame = useRef<number | null>(null);

  const project = preview ?? stored;
  const duration = project ? project_duration(project) : 0;
  const rowsOf = useMemo(() => (project ? keyframeTarget(project, selection, keyframeLanes, workspace) : null), [project, selection, keyframeLanes, workspace]);
  const lanes = useMemo(() => (project ? layoutLanes(project, workspace, rowsOf) : []), [project, workspace, rowsOf]);
  const assets = useMemo(() => new Map<string, Asset>((project?.assets ?? []).map((a) => [a.id, a])), [project?.assets]);
  // Beats follow the present project: a drag's intermediate results do not redraw the ruler.
  const beats = useMemo(() => (stored ? timeline_beats(stored) : []), [stored?.tracks, stored?.assets]);
  // A drag that needs a new track gets one with a new id at every step: its lane keeps one key
  // so that it is built once, not removed and inserted again (with a style pass over every
  // lane) at every frame.
  const laneKeys = useMemo(() => {
    const known = new Set(stored?.tracks.map((t) => t.id) ?? []);
    let n = 0;
    return lanes.map((l) => (known.has(l.track.id) ? l.track.id : `new:${n++}`));
  }, [lanes, stored?.tracks]);
  // The zoom and scroll the clips are laid out at (content pixels are times at `lz`).
  const lz = laid?.zoom ?? zoom;
  const ls = laid?.scroll ?? scroll;
  const win = renderWindow(ls, width, lz);
  const visibleStep = `${win.start}:${win.step}:${lz}`;
  const view = useRef({ zoom, scroll, width, lz });
  view.current = { zoom, scroll, width, lz };
  const dropView = useRef<DropView>({ lanes, scroll, zoom });
  dropView.current = { lanes, scroll, zoom };
  useTimelineDrops(lanesRef, dropView);

  // The visible width follows the panel.
  useLayoutEffect(() => {
    const el = lanesRef.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth || 800);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [stored !== null]);

  // Zoom to fit shows the project from its start, wherever the view was.
  useEffect(() => onZoomToFit(() => setScroll(0)), []);

  // The scroll stays within the content when the project or the zoom changes.
  useEffect(() => {
    setScroll((s) => clampScroll(s, duration, zoom, width));
  }, [duration, zoom, width]);

  // The playhead moves by transform on every change, without rendering the panel again.
  useEffect(() => {
    const place = (t: number) => {
      const { zoom: z, scroll: sc, width: w } = view.current;
      let x = t * z - sc;
      if (useEditor.getState().playing && (x > w - 40 || x < 0)) {
        setScroll(clampScroll(t * z - 40, duration, z, w));
        x = 40;
      }
      if (playheadRef.current) playheadRef.current.style.transform = `translateX(${x}px)`;
    };
    place(playheadSignal.get());
    return playheadSignal.subscribe(place);
  }, [zoom, scroll, width, duration]);

  // The ruler: ticks, labels, in and out points, drawn at the device pixel ratio.
  useEffect(() => {
    const canvas = rulerRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(RULER_HEIGHT * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, RULER_HEIGHT);
    const style = getComputedStyle(canvas);
    ctx.fillStyle = style.color;
    ctx.strokeStyle = style.color;
    ctx.font = `500 11px ${style.fontFamily}`;
    const { major, minor } = rulerSpacing(zoom);
    const first = Math.floor(scroll / zoom / minor) * minor;
    const last = (scroll + width) / zoom;
    ctx.beginPath();
    for (let i = 0, t = first; t <= last && i < 5000; i++, t = first + i * minor) {
      const x = Math.round(t * zoom - scroll) + 0.5;
      const isMajor = Math.abs(t / major - Math.round(t / major)) < 1e-6;
      ctx.moveTo(x, RULER_HEIGHT);
      ctx.lineTo(x, RULER_HEIGHT - (isMajor ? 10 : 5));
      if (isMajor) ctx.fillText(rulerLabel(t, major), x + 3, 12);
    }
    ctx.stroke();
    for (const mark of [inPoint, outPoint]) {
      if (mark === null) continue;
      ctx.fillRect(mark * zoom - scroll - 1, 0, 2, RULER_HEIGHT);
    }
    // Beats in view; at under 12 pixels a second only the downbeats.
    const onlyDown = zoom < 12;
    const from = scroll / zoom;
    ctx.save();
    ctx.globalAlpha = 0.55;
    for (const b of beats) {
      if (b.t < from) continue;
      if (b.t > last) break;
      if (onlyDown && !b.downbeat) continue;
      const x = Math.round(b.t * zoom - scroll);
      ctx.fillRect(x - 0.5, 0, 1, b.downbeat ? 7 : 4);
    }
    ctx.restore();
  }, [zoom, scroll, width, inPoint, outPoint, beats]);

  // Ctrl or Cmd with the wheel zooms about the pointer; a horizontal wheel or Shift scrolls.
  // Requests within one animation frame are combined.
  const wheel = useRef({ factor: 1, dx: 0, x: 0, pending: false });
  const zoomTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  /** Lays the clips out at the live zoom: the wheel has stopped (or a press needs real boxes). */
  const settleZoom = useCallback(() => {
    if (zoomTimer.current) clearTimeout(zoomTimer.current);
    zoomTimer.current = null;
    setZooming(false);
    setLaid(null);
  }, []);
  useEffect(() => () => {
    if (zoomTimer.current) clearTimeout(zoomTimer.current);
  }, []);
  const flushWheel = useCallback(() => {
    const w = wheel.current;
    w.pending = false;
    const { zoom: z, scroll: sc, width: vw } = view.current;
    let nextZoom = z;
    let nextScroll = sc + w.dx;
    if (w.factor !== 1) {
      const r = zoomAbout(z, sc, w.factor, w.x);
      nextZoom = r.zoom;
      nextScroll = r.scroll;
      setZooming(true);
      setLaid((l) => l ?? { zoom: z, scroll: sc });
      if (zoomTimer.current) clearTimeout(zoomTimer.current);
      zoomTimer.current = setTimeout(settleZoom, 160);
      useEditor.setState({ zoom: nextZoom });
    }
    w.factor = 1;
    w.dx = 0;
    const p = useEditor.getState().project;
    setScroll(clampScroll(nextScroll, p ? project_duration(p) : 0, nextZoom, vw));
  }, []);
  useEffect(() => {
    const el = lanesRef.current?.parentElement;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const w = wheel.current;
      const box = lanesRef.current!.getBoundingClientRect();
      if (e.ctrlKey || e.metaKey) {
        w.factor *= Math.exp(-e.deltaY * 0.01);
        w.x = e.clientX - box.left;
      } else if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        w.dx += e.shiftKey && e.deltaX === 0 ? e.deltaY : e.deltaX;
      } else return;
      e.preventDefault();
      if (!w.pending) {
        w.pending = true;
        requestAnimationFrame(flushWheel);
      }
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [flushWheel, stored !== null]);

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

  const points = (p: Project, exclude: readonly string[]) =>
    snap_points(p, { exclude, playhead: useEditor.getState().playhead });
  // The present project rarely changes during a drag: its points are found once per present.
  const dragPoints = (d: Drag, present: Project, exclude: readonly string[]) => {
    if (d.pointsOf !== present || d.points === null) {
      d.points = points(present, exclude);
      d.pointsOf = present;
    }
    return d.points;
  };

  /**
   * The engine's result for the drag at pointer x, y on the present project; the last good
   * result when it refuses. The change itself becomes the store's held edit.
   */
  const step = (d: Drag) => {
    const { zoom: z } = view.current;
    const dt = (d.x - d.startX) / z;
    const on = useEditor.getState().snapping;
    const present = currentProject();
    if (!present) return;
    // The clips as they are now: a probe result may have changed them since the press.
    const clip = find_clip(present, d.clip.id)?.clip ?? d.clip;
    const neighbour = d.neighbour ? (find_clip(present, d.neighbour.id)?.clip ?? d.neighbour) : null;
    let line: number | null = null;
    try {
      let change: (p: Project) => Project;
      switch (d.mode) {
        case "move": {
          const r = moveDelta(clip, dt, dragPoints(d, present, d.ids), z, on);
          line = r.snapAt;
          const lane = laneAt(lanes, d.y);
          const to = lane && lane.track.id !== d.track.id && canMoveTo(d.track, lane.track) ? lane.track.id : undefined;
          change = (p) => move_clips(p, d.ids, { deltaTime: r.delta, toTrackId: to });
          break;
        }
        case "trim-start": {
          const s = snapAt(Math.max(0, clip.start + dt), dragPoints(d, present, [clip.id]), z, on);
          line = s.snapped ? s.t : null;
          change = (p) => trim_start(p, clip.id, s.t, { ripple: d.ripple });
          break;
        }
        case "trim-end": {
          const s = snapAt(clip.start + clip.duration + dt, dragPoints(d, present, [clip.id]), z, on);
          line = s.snapped ? s.t : null;
          change = (p) => trim_end(p, clip.id, s.t, { ripple: d.ripple });
          break;
        }
        case "roll": {
          const [left, right] = neighbour!.start < clip.start ? [neighbour!, clip] : [clip, neighbour!];
          const s = snapAt(right.start + dt, dragPoints(d, present, [left.id, right.id]), z, on);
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
      const next = change(present);
      if (d.mode === "move") {
        // Clips that land on the main track are packed there; until the drop they are drawn
        // lifted where the pointer holds them.
        const main = next.tracks.find((t) => t.main);
        const up: Record<string, number> = {};
        let any = false;
        for (const id of d.ids) {
          const was = find_clip(present, id)?.clip;
          if (was && main?.clips.some((c) => c.id === id)) {
            up[id] = Math.max(0, (was.start + (d.x - d.startX) / z) * view.current.lz);
            any = true;
          }
        }
        setLifted(any ? up : null);
      }
      holdEdit(change, { quiet: true });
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
    if (laid) settleZoom();
    const at = pointerAt(e);
    const time = timeAt(at.x, scroll, zoom);
    if (tool === "hand") {
      pan(e);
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
      const s = snapAt(time, points(stored, []), zoom, state.snapping);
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
      if (p) setBlade(snapAt(timeAt(at.x, scroll, zoom), points(p, []), zoom, snapping).t);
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

  // The hand tool: horizontal movement scrolls the timeline, vertical the lanes.
  const pan = (e: ReactPointerEvent<HTMLDivElement>) => {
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

  // Pressing on the ruler moves the playhead; dragging keeps moving it.
  const onRulerDown = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    if (e.button !== 0) return;
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    pause();
    const to = (ev: { clientX: number }) => seek(timeAt(ev.clientX - el.getBoundingClientRect().left, view.current.scroll, view.current.zoom));
    to(e);
    const move = (ev: PointerEvent) => to(ev);
    const up = () => {
      el.removeEventListener("pointermove", move);
      el.removeEventListener("pointerup", up);
    };
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", up);
  };

  if (!stored || !project) return null;
  const cw = contentWidth(duration, lz, width);
  const height = contentHeight(lanes);
  const selected = new Set(selection);
  const missingAssets = new Set(missing);
  const winTo = win.start + width + 2 * win.step;
  const selectedOne = !full && selection.length === 1 && !moving ? find_clip(project, selection[0]) : undefined;
  // The bar belongs to its clip: once the clip is scrolled out of view the bar goes too.
  const barClip =
    selectedOne && clipInView(selectedOne.clip.start * lz, Math.max(2, selectedOne.clip.duration * lz), ls, width) ? selectedOne : undefined;
  const barLane = barClip ? lanes.find((l) => l.track.id === barClip.track.id) : undefined;

  return (
    <section className={`timeline-area tl${zooming ? " is-zooming" : ""}`} aria-label="Timeline" data-workspace={workspace}>
      <TimelineToolbar workspace={workspace} lanesWidth={width} />
      <div className="tl-body">
        {full && (
          <div className="tl-heads" style={{ width: HEADER_WIDTH }}>
            <div className="tl-corner">
              <Timecode spanRef={timecodeRef} fps={stored.settings.fps} />
            </div>
            <div ref={headsRef} className="tl-heads__lanes">
              <div className="tl-heads__inner" style={{ height }}>
                {lanes.map((l, i) => (
                  <TrackHead key={laneKeys[i]} lane={l} rows={rowsOf && rowsOf.trackId === l.track.id ? keyframeRows(rowsOf.clip).map((r) => r.label) : []} />
                ))}
              </div>
            </div>
          </div>
        )}
        <div className="tl-main">
          <div className="tl-rulerbox" style={{ height: RULER_HEIGHT }}>
            <canvas
              ref={rulerRef}
              className="timeline-ruler tl-ruler"
              style={{ width, height: RULER_HEIGHT }}
              role="slider"
              aria-label="Playhead"
              aria-valuemin={0}
              aria-valuemax={duration}
              aria-valuenow={useEditor.getState().playhead}
              tabIndex={-1}
              onPointerDown={onRulerDown}
            />
            <RulerMarkers markers={project.markers} zoom={zoom} scroll={scroll} width={width} />
          </div>
          <div
            ref={lanesRef}
            className={`tl-lanes is-tool-${tool}`}
            data-timeline-lanes=""
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={() => finish(true)}
            onPointerCancel={() => finish(true)}
            onPointerLeave={() => tool === "blade" && setBlade(null)}
            onContextMenu={onContextMenu}
            onScroll={(e) => {
              // The headers follow the lanes' vertical scroll.
              if (headsRef.current) headsRef.current.scrollTop = e.currentTarget.scrollTop;
            }}
          >
            <div
              className="tl-content"
              style={{ width: cw, height, transform: `translateX(${-scroll}px)${lz !== zoom ? ` scaleX(${zoom / lz})` : ""}`, transformOrigin: "0 0" }}
              data-window={visibleStep}
            >
              {inPoint !== null && outPoint !== null && outPoint > inPoint && (
                <div className="tl-range" style={{ left: inPoint * lz, width: (outPoint - inPoint) * lz }} />
              )}
              {lanes.map((l, i) => {
                const shown = visibleClips(l.track, win);
                const items = laneItems(
                  shown,
                  lz,
                  (c) => clipKindWith(l.track, c, c.assetId !== undefined ? assets.get(c.assetId) : undefined),
                  (c) => selected.has(c.id) || dropped.includes(c.id) || lifted?.[c.id] !== undefined,
                );
                const base = l.height - (rowsOf && rowsOf.trackId === l.track.id ? rowsOf.rows * 18 + 2 : 0);
                return (
                  <div
                    key={laneKeys[i]}
                    className={`timeline-lane tl-lane is-${l.track.kind}${l.track.main ? " is-main" : ""}${l.track.locked ? " is-locked" : ""}`}
                    style={{ top: l.top, height: l.height }}
                    data-track={l.track.id}
                  >
                    {l.track.main && l.track.clips.length === 0 && (
                      <span className="tl-empty" style={{ left: ls + 12 }}>
                        {full ? "Main track: drag media here" : "Drag your clips here"}
                      </span>
                    )}
                    {items.spans.map((sp, k) => (
                      <div key={k} className={`tl-span is-${sp.kind}`} style={{ left: sp.left, width: sp.width }} data-span="" aria-hidden />
                    ))}
                    {items.clips.map((c) => (
                      <ClipView
                        key={c.id}
                        workspace={workspace}
                        track={l.track}
                        clip={c}
                        asset={c.assetId !== undefined ? assets.get(c.assetId) : undefined}
                        zoom={lz}
                        selected={selected.has(c.id)}
                        dropped={dropped.includes(c.id)}
                        missing={c.assetId !== undefined && missingAssets.has(c.assetId)}
                        bodyHeight={base - 4}
                        winFrom={win.start}
                        winTo={winTo}
                        liftedLeft={lifted?.[c.id]}
                        showRows={rowsOf !== null && rowsOf.clip.id === c.id}
                      />
                    ))}
                    {l.track.main &&
                      items.clips.map((c) =>
                        c.transitionIn && c.transitionIn.duration > 0 ? (
                          full ? (
                            <span
                              key={`tr-${c.id}`}
                              className="tl-transition"
                              style={{ left: (c.start - c.transitionIn.duration / 2) * lz, width: Math.max(4, c.transitionIn.duration * lz), height: base - 4 }}
                              data-tooltip={transitionTitle(c.transitionIn.kind)}
                              data-transition={c.id}
                            />
                          ) : (
                            <span key={`tr-${c.id}`} className="tl-transition-icon" style={{ left: c.start * lz - 13 }} data-tooltip={transitionTitle(c.transitionIn.kind)} data-transition={c.id}>
                              <Icon name="transition" size={12} />
                            </span>
                          )
                        ) : null,
                      )}
                  </div>
                );
              })}
              {project.markers.map((m) => (
                <div key={m.id} className={`tl-marker is-${m.colour}`} style={{ left: m.t * lz }} data-marker={m.id} />
              ))}
              {snapLine !== null && <div className="tl-snap" style={{ left: snapLine * lz }} />}
              {blade !== null && <div className="tl-blade" style={{ left: blade * lz }} />}
              {barClip && barLane && (
                <EasyClipBar project={project} clip={barClip.clip} track={barClip.track} zoom={lz} scroll={ls} width={width} lane={barLane} />
              )}
            </div>
            {full && !snapping && <span className="tl-snapping-off">Snapping off</span>}
          </div>
          <div ref={playheadRef} className="timeline-playhead tl-playhead" aria-hidden />
        </div>
      </div>
    </section>
  );
}

function TrackHead({ lane, rows }: { lane: Lane; rows: readonly string[] }) {
  const t = lane.track;
  const code = t.main ? "V1" : t.kind === "audio" ? "A" : t.kind === "text" ? "T" : "V";
  const flip = (field: "muted" | "hidden" | "locked", label: string) =>
    applyEdit((p) => set_track_props(p, t.id, { [field]: !t[field] }), label);
  const sound = t.kind === "audio";
  return (
    <div className="tl-head" style={{ top: lane.top, height: lane.height }} data-track-head={t.id}>
      <span className="tl-head__code">{code}</span>
      <span className="tl-head__name" data-tooltip={t.main ? "The main track: gaps close by themselves" : undefined}>
        {t.main ? "Main" : t.name}
      </span>
      {sound ? (
        <button type="button" className="tl-head__btn" aria-label={t.muted ? "Unmute track" : "Mute track"} aria-pressed={t.muted} onClick={() => flip("muted", t.muted ? "Unmute track" : "Mute track")}>
          <Icon name={t.muted ? "mute" : "volume"} size={14} />
        </button>
      ) : (
        <button type="button" className="tl-head__btn" aria-label={t.hidden ? "Show track" : "Hide track"} aria-pressed={t.hidden} onClick={() => flip("hidden", t.hidden ? "Show track" : "Hide track")}>
          <Icon name={t.hidden ? "eye-off" : "eye"} size={14} />
        </button>
      )}
      <button type="button" className="tl-head__btn" aria-label={t.locked ? "Unlock track" : "Lock track"} aria-pressed={t.locked} onClick={() => flip("locked", t.locked ? "Unlock track" : "Lock track")}>
        <Icon name={t.locked ? "lock" : "unlock"} size={14} />
      </button>
      {rows.map((label, i) => (
        <span key={label} className="tl-head__row" style={{ top: lane.height - rows.length * 18 - 2 + i * 18 }}>
          {label}
        </span>
      ))}
    </div>
  );
}

/** The playhead's timecode with frames, written as the transport writes it, from the playhead signal. */
function Timecode({ spanRef, fps }: { spanRef: React.RefObject<HTMLSpanElement | null>; fps: { num: number; den: number } }) {
  useEffect(() => {
    const rate = { num: fps.num, den: fps.den };
    const put = (t: number) => {
      if (spanRef.current) spanRef.current.textContent = timecodeText(t, rate);
    };
    put(playheadSignal.get());
    return playheadSignal.subscribe(put);
  }, [fps.num, fps.den, spanRef]);
  return <span ref={spanRef} className="tl-timecode" />;
}

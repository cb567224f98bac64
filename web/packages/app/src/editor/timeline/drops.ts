// What the timeline does with things dropped on it: project media dragged from the browser,
// library items (effects and transitions onto a clip, titles, stickers and shapes at a time) and
// files dropped on the window from the file manager. A page position becomes a drop spot (the
// lane, the snapped time and the clip there); while a drag hovers, the spot's lane is outlined
// and a line marks where the media will go.
import { useEffect, type RefObject } from "react";
import { snap_points, type Clip, type Project } from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { importAndPlace, placeAssets } from "../../project/importing";
import { dropLibraryItem, libraryPayloadOf, takesTransition } from "../library/drag";
import { addDropTarget, setDragHint, useMediaDrag, type MediaDrag } from "../media/drag";
import { useEditor } from "../store";
import { laneAt, RULER_HEIGHT, snapAt, timeAt, type Lane } from "./geometry";
import { isolate } from "../../kit/bidi";

export interface DropView {
  lanes: readonly Lane[];
  scroll: number;
  zoom: number;
}

export interface DropSpot {
  /** Seconds, or null: the media goes to the end. */
  time: number | null;
  lane: Lane | null;
  clip: Clip | null;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * The spot under a page position: none outside the lanes box (the ruler's band above it
 * counts). The time is kept where there is a lane or above the main lane; lower down, between
 * lanes or below them, the media goes to the end.
 */
export function dropSpot(
  x: number,
  y: number,
  box: Box,
  scrollTop: number,
  view: DropView,
  points: readonly number[],
  snapping: boolean,
): DropSpot | null {
  if (x < box.left || x >= box.left + box.width || y < box.top - RULER_HEIGHT || y >= box.top + box.height) return null;
  const inX = x - box.left;
  const inY = y - box.top + scrollTop;
  const lane = inY >= 0 ? laneAt(view.lanes, inY) : null;
  const t = snapAt(timeAt(inX, view.scroll, view.zoom), points, view.zoom, snapping).t;
  const main = view.lanes.find((l) => l.track.main);
  const keep = lane !== null || (main !== undefined && inY < main.top) || main === undefined;
  const clip = lane ? (lane.track.clips.find((c) => t >= c.start && t < c.start + c.duration) ?? null) : null;
  return { time: keep ? t : null, lane, clip };
}

const stemOf = (name: string) => name.replace(/\.[^.]*$/, "");

/** A clip's name as hints show it: its text, else its asset's name without extension. */
function clipName(project: Project | null, clip: Clip): string {
  if (clip.text) return isolate(clip.text.text);
  const asset = clip.assetId ? project?.assets.find((a) => a.id === clip.assetId) : undefined;
  const name = clip.name ?? asset?.name;
  return name === undefined ? "the clip" : isolate(stemOf(name));
}

/** The clip an effect would go to: the one under the spot, else the first selected clip. */
function effectClip(project: Project | null, spot: DropSpot): Clip | null {
  if (spot.clip) return spot.clip;
  if (!project) return null;
  for (const id of useEditor.getState().selection) {
    for (const t of project.tracks) {
      const c = t.clips.find((x) => x.id === id);
      if (c) return c;
    }
  }
  return null;
}

/** What the ghost says over a spot, by what is dragged. */
export function dropHint(spot: DropSpot, kind = "assets", project: Project | null = null, fallback: Clip | null = null): string {
  switch (kind) {
    case "effect": {
      const clip = spot.clip ?? fallback;
      return clip ? `Add to ${clipName(project, clip)}` : "Drop on a clip";
    }
    case "transition":
      return spot.clip && project && takesTransition(project, spot.clip.id)
        ? `Into ${clipName(project, spot.clip)}`
        : "Drop on a cut in the main track";
    case "text":
    case "sticker":
    case "shape":
      return "Add above the clips";
  }
  if (spot.time === null) return "Add to the end";
  if (spot.lane?.track.main) return "Insert";
  if (spot.lane) return "Place on this track";
  return "Connect above";
}

function spotAt(el: HTMLElement, view: DropView, x: number, y: number): DropSpot | null {
  const r = el.getBoundingClientRect();
  const s = useEditor.getState();
  const project: Project | null = s.project;
  const points = project ? snap_points(project, { exclude: [], playhead: s.playhead }) : [];
  return dropSpot(x, y, { left: r.left, top: r.top, width: r.width, height: r.height }, el.scrollTop, view, points, s.snapping);
}

/** The lane outline and the insert line, laid over the page while a drag hovers the timeline. */
function makeMarks(): { show(el: HTMLElement | null, view: DropView, spot: DropSpot | null, onClip?: boolean): void; remove(): void } {
  const outline = document.createElement("div");
  outline.className = "tl-drop-lane";
  const line = document.createElement("div");
  line.className = "tl-drop-line";
  for (const m of [outline, line]) {
    m.style.position = "fixed";
    m.style.pointerEvents = "none";
    m.style.display = "none";
    document.body.appendChild(m);
  }
  return {
    show(el, view, spot, onClip = false) {
      if (!spot || !el) {
        outline.style.display = "none";
        line.style.display = "none";
        return;
      }
      const r = el.getBoundingClientRect();
      outline.classList.toggle("is-clip", onClip);
      if (onClip) {
        // Effects and transitions go onto a clip: it is outlined, and no insert line is drawn.
        line.style.display = "none";
        if (!spot.clip || !spot.lane) {
          outline.style.display = "none";
          return;
        }
        const top = r.top + spot.lane.top - el.scrollTop;
        const left = r.left + spot.clip.start * view.zoom - view.scroll;
        const width = Math.max(2, spot.clip.duration * view.zoom);
        Object.assign(outline.style, {
          display: "block",
          left: `${left}px`,
          width: `${width}px`,
          top: `${top}px`,
          height: `${spot.lane.height}px`,
        });
        return;
      }
      if (spot.lane) {
        const top = r.top + spot.lane.top - el.scrollTop;
        Object.assign(outline.style, {
          display: "block",
          left: `${r.left}px`,
          width: `${r.width}px`,
          top: `${top}px`,
          height: `${spot.lane.height}px`,
        });
      } else outline.style.display = "none";
      if (spot.time !== null) {
        const x = r.left + spot.time * view.zoom - view.scroll;
        const top = spot.lane ? r.top + spot.lane.top - el.scrollTop : r.top - RULER_HEIGHT;
        const height = spot.lane ? spot.lane.height : RULER_HEIGHT;
        Object.assign(line.style, { display: "block", left: `${x - 1}px`, top: `${top}px`, height: `${height}px` });
      } else line.style.display = "none";
    },
    remove() {
      outline.remove();
      line.remove();
    },
  };
}

/**
 * Hooks the timeline's lanes element into the media drag and the window's file drops; `view`
 * holds the lanes, scroll and zoom of the latest render.
 */
export function useTimelineDrops(lanesRef: RefObject<HTMLElement | null>, view: RefObject<DropView>): void {
  useEffect(() => {
    const marks = makeMarks();
    let over = false;
    const onClipKinds = (kind: string) => kind === "effect" || kind === "transition";
    const stopHover = useMediaDrag.subscribe(({ drag }) => {
      const el = lanesRef.current;
      const kind = drag?.payload.kind ?? "";
      if (!drag || !el || (kind !== "assets" && !libraryPayloadOf(drag.payload))) {
        if (over) marks.show(el, view.current, null);
        over = false;
        return;
      }
      const spot = spotAt(el, view.current, drag.x, drag.y);
      marks.show(el, view.current, spot, onClipKinds(kind));
      if (spot) {
        const project = useEditor.getState().project;
        setDragHint(dropHint(spot, kind, project, kind === "effect" ? effectClip(project, spot) : null));
      } else if (over) setDragHint("");
      over = spot !== null;
    });
    const stopTarget = addDropTarget((drag: MediaDrag) => {
      const el = lanesRef.current;
      if (!el) return false;
      const library = libraryPayloadOf(drag.payload);
      if (drag.payload.kind !== "assets" && !library) return false;
      const spot = spotAt(el, view.current, drag.x, drag.y);
      marks.show(el, view.current, null);
      over = false;
      if (!spot) return false;
      if (library) {
        void dropLibraryItem(library, { clipId: spot.clip?.id, time: spot.time, trackId: spot.lane?.track.id ?? null });
        return true;
      }
      const ids = (drag.payload as { assetIds: string[] }).assetIds;
      placeAssets(ids, spot.time, spot.time === null ? null : (spot.lane?.track.id ?? null));
      return true;
    });
    let stopFiles: (() => void) | null = null;
    let gone = false;
    void backend
      .onMediaDropped((e) => {
        const el = lanesRef.current;
        if (!el || !useEditor.getState().project || !Array.isArray(e.paths) || e.paths.length === 0) return;
        // The window reports physical pixels.
        const ratio = window.devicePixelRatio || 1;
        const spot = spotAt(el, view.current, e.x / ratio, e.y / ratio);
        const time = spot?.time ?? null;
        void importAndPlace(e.paths, time, time === null ? null : (spot?.lane?.track.id ?? null));
      })
      .then((off) => {
        if (gone) off();
        else stopFiles = off;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stopHover();
      stopTarget();
      stopFiles?.();
      marks.remove();
    };
  }, [lanesRef, view]);
}

// What the timeline does with things dropped on it: project media dragged from the browser,
// library items (effects and transitions onto a clip, titles, stickers and shapes at a time) and
// files dropped on the window from the file manager. A page position becomes a drop spot (the
// lane, the snapped time and the clip there); while a drag hovers, the spot's lane is outlined
// and a line marks where the media will go.
import { useEffect, type RefObject } from "react";
import { snap_points, type Clip, type Project } from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { importAndPlace, placeAssets } from "../importing";
import { dropLibraryItem, endLibraryDrag, LIBRARY_MIME, readLibraryPayload } from "../library/drag";
import { addDropTarget, setDragHint, useMediaDrag, type MediaDrag } from "../media/drag";
import { useEditor } from "../store";
import { laneAt, RULER_HEIGHT, snapAt, timeAt, type Lane } from "./geometry";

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

/** What the ghost says over a spot. */
export function dropHint(spot: DropSpot): string {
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
function makeMarks(): { show(el: HTMLElement | null, view: DropView, spot: DropSpot | null): void; remove(): void } {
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
    show(el, view, spot) {
      if (!spot || !el) {
        outline.style.display = "none";
        line.style.display = "none";
        return;
      }
      const r = el.getBoundingClientRect();
      if (spot.lane) {
        const top = r.top + spot.lane.top - el.scrollTop;
        Object.assign(outline.style, { display: "block", left: `${r.left}px`, width: `${r.width}px`, top: `${top}px`, height: `${spot.lane.height}px` });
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
    const stopHover = useMediaDrag.subscribe(({ drag }) => {
      const el = lanesRef.current;
      if (!drag || !el || drag.payload.kind !== "assets") {
        if (over) marks.show(el, view.current, null);
        over = false;
        return;
      }
      const spot = spotAt(el, view.current, drag.x, drag.y);
      marks.show(el, view.current, spot);
      if (spot) setDragHint(dropHint(spot));
      else if (over) setDragHint("");
      over = spot !== null;
    });
    const stopTarget = addDropTarget((drag: MediaDrag) => {
      const el = lanesRef.current;
      if (!el || drag.payload.kind !== "assets") return false;
      const spot = spotAt(el, view.current, drag.x, drag.y);
      if (!spot) return false;
      const ids = (drag.payload as { assetIds: string[] }).assetIds;
      placeAssets(ids, spot.time, spot.time === null ? null : (spot.lane?.track.id ?? null));
      return true;
    });
    // Library items travel as the browser's own drag and drop.
    const libraryOver = (e: DragEvent) => {
      const el = lanesRef.current;
      if (!el || !e.dataTransfer?.types.includes(LIBRARY_MIME)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      marks.show(el, view.current, spotAt(el, view.current, e.clientX, e.clientY));
    };
    const libraryLeave = () => marks.show(lanesRef.current, view.current, null);
    const libraryDrop = (e: DragEvent) => {
      const el = lanesRef.current;
      const payload = el && e.dataTransfer ? readLibraryPayload(e.dataTransfer.getData(LIBRARY_MIME)) : null;
      marks.show(el, view.current, null);
      endLibraryDrag();
      if (!el || !payload) return;
      e.preventDefault();
      const spot = spotAt(el, view.current, e.clientX, e.clientY);
      if (!spot) return;
      void dropLibraryItem(payload, { clipId: spot.clip?.id, time: spot.time ?? useEditor.getState().playhead });
    };
    const lanes = lanesRef.current;
    lanes?.addEventListener("dragover", libraryOver);
    lanes?.addEventListener("dragleave", libraryLeave);
    lanes?.addEventListener("drop", libraryDrop);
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
      lanes?.removeEventListener("dragover", libraryOver);
      lanes?.removeEventListener("dragleave", libraryLeave);
      lanes?.removeEventListener("drop", libraryDrop);
      marks.remove();
    };
  }, [lanesRef, view]);
}

// The part of the timeline in view: the scroll, the visible width and the zoom, with the wheel
// that zooms and scrolls it and the playhead kept in view while playing.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { project_duration } from "@fennlow/engine";
import { onZoomToFit, playheadSignal, useEditor } from "../store";
import { clampScroll, zoomAbout } from "./geometry";

/** The view as it is now, for handlers that run between renders. `lz` is the zoom the clips are laid out at. */
export interface ViewNow {
  zoom: number;
  scroll: number;
  width: number;
  lz: number;
}

export interface TimelineView {
  scroll: number;
  setScroll: Dispatch<SetStateAction<number>>;
  width: number;
  zooming: boolean;
  /** Whether the clips are laid out at an earlier zoom while the wheel zooms. */
  laid: boolean;
  /** The zoom and scroll the clips are laid out at (content pixels are times at `lz`). */
  lz: number;
  ls: number;
  view: RefObject<ViewNow>;
  settleZoom: () => void;
}

export function useTimelineView(
  lanesRef: RefObject<HTMLDivElement | null>,
  zoom: number,
  duration: number,
  hasProject: boolean,
): TimelineView {
  const [scroll, setScroll] = useState(0);
  const [width, setWidth] = useState(800);
  const [zooming, setZooming] = useState(false);
  // While the wheel zooms, the clips stay laid out at the zoom and scroll the zooming began at
  // and the content is scaled to the live zoom: one layout when the wheel stops, not one per step.
  const [laid, setLaid] = useState<{ zoom: number; scroll: number } | null>(null);
  const lz = laid?.zoom ?? zoom;
  const ls = laid?.scroll ?? scroll;
  const view = useRef<ViewNow>({ zoom, scroll, width, lz });
  view.current = { zoom, scroll, width, lz };

  // The visible width follows the panel.
  useLayoutEffect(() => {
    const el = lanesRef.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth || 800);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [hasProject]);

  // Zoom to fit shows the project from its start, wherever the view was.
  useEffect(() => onZoomToFit(() => setScroll(0)), []);

  // The scroll stays within the content when the project or the zoom changes.
  useEffect(() => {
    setScroll((s) => clampScroll(s, duration, zoom, width));
  }, [duration, zoom, width]);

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
  useEffect(
    () => () => {
      if (zoomTimer.current) clearTimeout(zoomTimer.current);
    },
    [],
  );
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
  }, [flushWheel, hasProject]);

  return { scroll, setScroll, width, zooming, laid: laid !== null, lz, ls, view, settleZoom };
}

/** The playhead moves by transform on every change, without rendering the panel again; while playing it keeps in view. */
export function usePlayheadFollow(playheadRef: RefObject<HTMLDivElement | null>, v: TimelineView, zoom: number, duration: number) {
  const { view, setScroll } = v;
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
  }, [zoom, v.scroll, v.width, duration]);
}

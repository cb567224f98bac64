// The ruler above the lanes: ticks, labels, in and out points and beats, and the press that
// moves the playhead along it.
import { useEffect, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import type { timeline_beats } from "@fennlow/engine";
import { pause } from "../../viewer/playback";
import { seek } from "../store";
import { rulerLabel, rulerSpacing, RULER_HEIGHT, timeAt } from "./geometry";
import type { ViewNow } from "./useTimelineView";

type Beat = ReturnType<typeof timeline_beats>[number];

/** Draws the ruler at the device pixel ratio whenever the view, the in and out points or the beats change. */
export function useRuler(
  rulerRef: RefObject<HTMLCanvasElement | null>,
  zoom: number,
  scroll: number,
  width: number,
  inPoint: number | null,
  outPoint: number | null,
  beats: readonly Beat[],
) {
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
}

/** Pressing on the ruler moves the playhead; dragging keeps moving it. */
export function pressRuler(e: ReactPointerEvent<HTMLCanvasElement>, view: RefObject<ViewNow>) {
  if (e.button !== 0) return;
  const el = e.currentTarget;
  el.setPointerCapture(e.pointerId);
  pause();
  const to = (ev: { clientX: number }) =>
    seek(timeAt(ev.clientX - el.getBoundingClientRect().left, view.current.scroll, view.current.zoom));
  to(e);
  const move = (ev: PointerEvent) => to(ev);
  const up = () => {
    el.removeEventListener("pointermove", move);
    el.removeEventListener("pointerup", up);
  };
  el.addEventListener("pointermove", move);
  el.addEventListener("pointerup", up);
}

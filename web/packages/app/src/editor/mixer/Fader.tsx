// A track's volume fader (−60 to +12 dB) and pan slider; each drag is one undo step.
import { useEffect, useMemo, useRef, type KeyboardEvent, type PointerEvent } from "react";
import { set_track_props, type Project, type Track } from "@fennlow/engine";
import { tooltipProps } from "../../kit/tooltip";
import { currentProject } from "../store";
import { EditGesture } from "./gesture";
import { faderDb, faderPosition, formatGain, nudgeGain, panTooltip, PAN_STEP, snapPan } from "./levels";

const FADER_MARKS = [12, 0, -12, -30, -60];

/** The track's present value in the project (not the render's, which may be a frame old). */
function present<K extends "gainDb" | "pan">(trackId: string, key: K): number {
  const t = currentProject()?.tracks.find((x) => x.id === trackId);
  return (t?.[key] as number | undefined) ?? 0;
}

function useGesture(base: string, label: string): EditGesture {
  const gesture = useMemo(() => new EditGesture(base, label), [base, label]);
  // A fader taken off the screen mid-drag still records its change.
  useEffect(() => () => gesture.end(), [gesture]);
  return gesture;
}

export function Fader({ track }: { track: Track }) {
  const box = useRef<HTMLDivElement>(null);
  const gesture = useGesture("gain:" + track.id, "Track volume");
  const db = track.gainDb;
  const edit = (value: number) => (p: Project) => set_track_props(p, track.id, { gainDb: value });
  const fromPointer = (e: PointerEvent) => {
    const r = box.current!.getBoundingClientRect();
    gesture.change(edit(faderDb(1 - (e.clientY - r.top) / Math.max(1, r.height))));
  };
  const key = (e: KeyboardEvent) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    e.stopPropagation();
    const now = present(track.id, "gainDb");
    const value = nudgeGain(now, e.key === "ArrowUp", e.shiftKey);
    if (value !== now) gesture.single(edit(value));
  };
  const position = faderPosition(db);
  return (
    <div className="fader">
      <div
        ref={box}
        className="fader__track"
        role="slider"
        tabIndex={0}
        aria-label="Track volume"
        aria-orientation="vertical"
        aria-valuemin={-60}
        aria-valuemax={12}
        aria-valuenow={db}
        aria-valuetext={`${formatGain(db)} dB`}
        {...tooltipProps("Drag to set the level. Double-click for 0 dB.")}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          gesture.begin();
          fromPointer(e);
        }}
        onPointerMove={(e) => {
          if (e.buttons & 1 && e.currentTarget.hasPointerCapture(e.pointerId)) fromPointer(e);
        }}
        onPointerUp={() => gesture.end()}
        onPointerCancel={() => gesture.end()}
        onLostPointerCapture={() => gesture.end()}
        onDoubleClick={() => {
          if (present(track.id, "gainDb") !== 0) gesture.change(edit(0));
        }}
        onKeyDown={key}
      >
        {FADER_MARKS.map((m) => (
          <span key={m} className={`fader__mark${m === 0 ? " is-unity" : ""}`} style={{ bottom: `${faderPosition(m) * 100}%` }} />
        ))}
        <span className="fader__rail" />
        <span className="fader__thumb" style={{ bottom: `${position * 100}%` }} />
      </div>
    </div>
  );
}

export function PanSlider({ track }: { track: Track }) {
  const box = useRef<HTMLDivElement>(null);
  const gesture = useGesture("pan:" + track.id, "Track pan");
  const pan = track.pan ?? 0;
  const edit = (value: number) => (p: Project) => set_track_props(p, track.id, { pan: value });
  const set = (value: number, how: "change" | "single") => {
    if (value === present(track.id, "pan")) return;
    if (how === "change") gesture.change(edit(value));
    else gesture.single(edit(value));
  };
  const fromPointer = (e: PointerEvent) => {
    const r = box.current!.getBoundingClientRect();
    gesture.change(edit(snapPan(((e.clientX - r.left) / Math.max(1, r.width)) * 2 - 1)));
  };
  const key = (e: KeyboardEvent) => {
    const dir = e.key === "ArrowRight" || e.key === "ArrowUp" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowDown" ? -1 : 0;
    if (!dir) return;
    e.preventDefault();
    e.stopPropagation();
    set(snapPan(present(track.id, "pan") + dir * PAN_STEP), "single");
  };
  const x = (pan + 1) / 2;
  return (
    <div className="pan">
      <span className="pan__label" aria-hidden>
        Pan
      </span>
      <div
        ref={box}
        className="pan__track"
        role="slider"
        tabIndex={0}
        aria-label="Pan"
        aria-valuemin={-1}
        aria-valuemax={1}
        aria-valuenow={pan}
        aria-valuetext={panTooltip(pan).slice(5)}
        {...tooltipProps(panTooltip(pan))}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          gesture.begin();
          fromPointer(e);
        }}
        onPointerMove={(e) => {
          if (e.buttons & 1 && e.currentTarget.hasPointerCapture(e.pointerId)) fromPointer(e);
        }}
        onPointerUp={() => gesture.end()}
        onPointerCancel={() => gesture.end()}
        onLostPointerCapture={() => gesture.end()}
        onDoubleClick={() => set(0, "change")}
        onKeyDown={key}
      >
        <span className="pan__centre" />
        <span className="pan__fill" style={{ left: `${Math.min(x, 0.5) * 100}%`, width: `${Math.abs(x - 0.5) * 100}%` }} />
        <span className="pan__thumb" style={{ left: `${x * 100}%` }} />
      </div>
    </div>
  );
}

// A bar between two areas: drag it, nudge it with the arrow keys, double-click to reset.
import { useRef, type KeyboardEvent, type PointerEvent } from "react";

export interface SplitterProps {
  axis: "x" | "y";
  label: string;
  value: number;
  /** -1 when dragging towards the start makes the area bigger. */
  direction?: 1 | -1;
  onChange(value: number): void;
  onCommit?(value: number): void;
  onReset(): void;
  min?: number;
  max?: number;
}

export function Splitter({ axis, label, value, direction = 1, onChange, onCommit, onReset, min, max }: SplitterProps) {
  const drag = useRef<{ start: number; from: number; last: number } | null>(null);
  const bodyClass = axis === "x" ? "is-resizing-x" : "is-resizing-y";

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { start: axis === "x" ? e.clientX : e.clientY, from: value, last: value };
    document.body.classList.add(bodyClass);
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    const delta = ((axis === "x" ? e.clientX : e.clientY) - d.start) * direction;
    d.last = d.from + delta;
    onChange(d.last);
  };
  const up = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    document.body.classList.remove(bodyClass);
    onCommit?.(d.last);
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    const grow = axis === "x" ? ["ArrowRight"] : ["ArrowDown"];
    const shrink = axis === "x" ? ["ArrowLeft"] : ["ArrowUp"];
    let step = 0;
    if (grow.includes(e.key)) step = 16;
    else if (shrink.includes(e.key)) step = -16;
    else return;
    e.preventDefault();
    e.stopPropagation();
    const next = value + step * direction;
    onChange(next);
    onCommit?.(next);
  };
  return (
    <div
      className={`ed-splitter ed-splitter--${axis}`}
      role="separator"
      aria-orientation={axis === "x" ? "vertical" : "horizontal"}
      aria-label={label}
      aria-valuenow={Math.round(value)}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onDoubleClick={onReset}
      onKeyDown={key}
    />
  );
}

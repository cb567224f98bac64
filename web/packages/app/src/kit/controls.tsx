import {
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { Icon } from "./Icon";
import { chosenIndex, clamp, dragValue, fraction, optionFromText, readNumber, snap, stepDecimals } from "./logic";
import { tooltipProps } from "./tooltip";

export interface SegmentedOption<V> {
  value: V;
  label?: ReactNode;
  icon?: string;
  title?: string;
  kbd?: string;
}

export function Segmented<V>({
  value,
  options,
  onChange,
  size,
  className,
  full,
  ariaLabel,
}: {
  value: V;
  options: readonly SegmentedOption<V>[];
  onChange: (value: V) => void;
  size?: "s" | "l";
  className?: string;
  full?: boolean;
  ariaLabel?: string;
}) {
  const classes = ["fen-segmented seg", size && `seg-${size}`, full && "seg-full", className].filter(Boolean).join(" ");
  const style = { "--fen-count": options.length, "--fen-index": chosenIndex(options, value) } as CSSProperties;
  return (
    <div className={classes} role="radiogroup" aria-label={ariaLabel} style={style}>
      <span className="fen-segmented__thumb" aria-hidden />
      {options.map((o, i) => {
        const named = typeof o.label === "string";
        return (
          <button
            key={i}
            type="button"
            role="radio"
            aria-checked={o.value === value}
            aria-label={named ? undefined : o.title}
            {...(named ? {} : tooltipProps(o.title, o.kbd))}
            onClick={() => onChange(o.value)}
          >
            {o.icon && <Icon name={o.icon} size={16} />}
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  hint,
  disabled,
}: {
  checked: boolean;
  onChange: (on: boolean) => void;
  label?: string;
  hint?: string;
  disabled?: boolean;
}) {
  return (
    <label className={`fen-switch toggle${disabled ? " is-disabled" : ""}`}>
      {(label || hint) && (
        <span className="toggle-text">
          {label && <span>{label}</span>}
          {hint && <small className="toggle-hint">{hint}</small>}
        </span>
      )}
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        disabled={disabled}
        aria-label={label}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span className="fen-switch__track" aria-hidden />
    </label>
  );
}

export interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  reset?: number;
  format?: (value: number) => string;
  onChange: (value: number) => void;
  onCommit?: () => void;
  keyframe?: { active: boolean; onToggle: () => void; onPrev?: () => void; onNext?: () => void };
  accent?: boolean;
  compact?: boolean;
}

export function Slider({ label, value, min, max, step = 0.01, reset, format, onChange, onCommit, keyframe, accent, compact }: SliderProps) {
  const track = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  // A drag ends as a release however it ends: the button let go, the capture lost, or the
  // slider taken off the screen mid-drag (its change is recorded, not left half-done).
  const held = useRef(false);
  const commit = useRef(onCommit);
  commit.current = onCommit;
  const endDrag = () => {
    if (!held.current) return;
    held.current = false;
    setDragging(false);
    commit.current?.();
  };
  useEffect(
    () => () => {
      if (!held.current) return;
      held.current = false;
      commit.current?.();
    },
    [],
  );
  const p = fraction(value, min, max);
  const r = reset === undefined ? 0 : fraction(reset, min, max);
  const fromPointer = (e: ReactPointerEvent) => {
    const box = track.current!.getBoundingClientRect();
    const v = min + ((e.clientX - box.left) / box.width) * (max - min);
    onChange(snap(v, step, min, max));
  };
  const resetNow = () => {
    if (reset === undefined) return;
    onChange(reset);
    onCommit?.();
  };
  const key = (e: ReactKeyboardEvent) => {
    const dir = e.key === "ArrowRight" || e.key === "ArrowUp" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowDown" ? -1 : 0;
    if (!dir) return;
    e.preventDefault();
    e.stopPropagation();
    onChange(snap(value + dir * step * (e.shiftKey ? 10 : 1), step, min, max));
  };
  const changed = reset !== undefined && Math.abs(value - reset) > step / 2;
  const classes = ["slider", accent && "is-accent", compact && "is-compact", dragging && "is-dragging"].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      <div className="slider-head">
        {keyframe?.onPrev || keyframe?.onNext ? (
          <button
            type="button"
            className="kf-nav"
            aria-label="Previous keyframe"
            {...tooltipProps("Previous keyframe")}
            disabled={!keyframe.onPrev}
            onClick={keyframe.onPrev}
          >
            <Icon name="chevron-left" size={12} />
          </button>
        ) : null}
        {keyframe && (
          <button
            type="button"
            className={`kf-btn${keyframe.active ? " is-on" : ""}`}
            aria-label={keyframe.active ? "Remove keyframe" : "Add keyframe"}
            {...tooltipProps(keyframe.active ? "Remove keyframe" : "Add keyframe")}
            onClick={keyframe.onToggle}
          >
            <Icon name="keyframe" size={12} filled={keyframe.active} />
          </button>
        )}
        {keyframe?.onPrev || keyframe?.onNext ? (
          <button
            type="button"
            className="kf-nav"
            aria-label="Next keyframe"
            {...tooltipProps("Next keyframe")}
            disabled={!keyframe.onNext}
            onClick={keyframe.onNext}
          >
            <Icon name="chevron-right" size={12} />
          </button>
        ) : null}
        <span
          className={`slider-label${changed ? " is-changed" : ""}`}
          onDoubleClick={resetNow}
          {...tooltipProps(reset === undefined ? undefined : "Double-click to reset")}
        >
          {label}
        </span>
        <span className="slider-value">{format ? format(value) : value.toFixed(2)}</span>
      </div>
      <div
        ref={track}
        className="slider-track"
        role="slider"
        tabIndex={0}
        aria-label={label}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={value}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          held.current = true;
          setDragging(true);
          fromPointer(e);
        }}
        onPointerMove={(e) => {
          if (held.current && e.buttons & 1) fromPointer(e);
        }}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onLostPointerCapture={endDrag}
        onDoubleClick={resetNow}
        onKeyDown={key}
      >
        <span className="slider-rail" />
        <span className="slider-fill" style={{ left: `${Math.min(p, r) * 100}%`, width: `${Math.abs(p - r) * 100}%` }} />
        {r > 0.001 && r < 0.999 && <span className="slider-zero" style={{ left: `${r * 100}%` }} />}
        <span className="slider-thumb" style={{ left: `${p * 100}%` }} />
      </div>
    </div>
  );
}

export function NumberField({
  label,
  value,
  onChange,
  step = 1,
  min = -Infinity,
  max = Infinity,
  suffix,
  width = 64,
}: {
  label?: string;
  value: number;
  onChange: (value: number) => void;
  step?: number;
  min?: number;
  max?: number;
  suffix?: string;
  width?: number;
}) {
  const decimals = stepDecimals(step);
  const [typed, setTyped] = useState<string | null>(null);
  const drag = useRef<{ x: number; start: number } | null>(null);
  const dropTyped = useRef(false);
  return (
    <span className="numfield">
      {label && (
        <span
          className="numfield-label"
          {...tooltipProps("Drag to change")}
          onPointerDown={(e) => {
            e.currentTarget.setPointerCapture(e.pointerId);
            drag.current = { x: e.clientX, start: value };
          }}
          onPointerMove={(e) => {
            if (drag.current) onChange(dragValue(drag.current.start, e.clientX - drag.current.x, step, min, max));
          }}
          onPointerUp={() => (drag.current = null)}
        >
          {label}
        </span>
      )}
      <input
        className="fen-input"
        style={{ width }}
        inputMode="decimal"
        aria-label={label}
        value={typed ?? value.toFixed(decimals)}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => setTyped(e.currentTarget.value)}
        onBlur={() => {
          const n = typed === null || dropTyped.current ? null : readNumber(typed);
          dropTyped.current = false;
          setTyped(null);
          if (n !== null) onChange(clamp(n, min, max));
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") e.currentTarget.blur();
          if (e.key === "Escape") {
            dropTyped.current = true;
            e.currentTarget.blur();
          }
        }}
      />
      {suffix && <span className="numfield-suffix">{suffix}</span>}
    </span>
  );
}

export function Field({ label, children, inline }: { label: string; children: ReactNode; inline?: boolean }) {
  return (
    <label className={`field${inline ? " is-inline" : ""}`}>
      <span className="field-label">{label}</span>
      {children}
    </label>
  );
}

export function Select<V extends string | number>({
  value,
  options,
  onChange,
  ariaLabel,
  small,
}: {
  value: V;
  options: readonly { value: V; label: string }[];
  onChange: (value: V) => void;
  ariaLabel?: string;
  small?: boolean;
}) {
  return (
    <select
      className={`fen-select select${small ? " is-small" : ""}`}
      aria-label={ariaLabel}
      value={String(value)}
      onChange={(e) => {
        const picked = optionFromText(options, e.currentTarget.value);
        if (picked !== undefined) onChange(picked);
      }}
    >
      {options.map((o) => (
        <option key={String(o.value)} value={String(o.value)}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function SearchField({
  value,
  onChange,
  placeholder = "Search",
  autoFocus,
}: {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  autoFocus?: boolean;
}) {
  return (
    <div className="searchfield">
      <Icon name="search" size={14} className="searchfield-icon" />
      <input
        className="fen-input"
        type="text"
        spellCheck={false}
        placeholder={placeholder}
        aria-label={placeholder}
        autoFocus={autoFocus}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") onChange("");
        }}
      />
      {value && (
        <button type="button" className="searchfield-clear" aria-label="Clear" onClick={() => onChange("")}>
          <Icon name="close" size={12} />
        </button>
      )}
    </div>
  );
}

/** An element's inner width, kept current; 0 until measured. */
export function useElementWidth<T extends HTMLElement = HTMLDivElement>() {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    setWidth(el.clientWidth);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

export const isMac = typeof navigator !== "undefined" && (navigator.platform || navigator.userAgent || "").includes("Mac");

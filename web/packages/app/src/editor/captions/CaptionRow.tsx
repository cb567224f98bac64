// One caption of the panel's list: its times, reading speed, text and buttons. A click on the
// row outside its fields takes the playhead to the caption.
import { forwardRef, useRef, useState, type KeyboardEvent } from "react";
import { remove_caption, update_caption, type Caption, type FrameRate } from "@fennlow/engine";
import { IconButton } from "../../kit/Button";
import { toast } from "../../kit/toast";
import { tooltipProps } from "../../kit/tooltip";
import { seek } from "../../viewer/playback";
import { applyEdit } from "../store";
import { captionsPerSecond, captionTime, FAST_CPS, splitCaptionAtPlayhead, typedTime } from "./captions";

/**
 * A timecode field that changes the caption when it is left with a new time. Text left as it
 * was shown changes nothing, so a caption between two frames keeps its exact time.
 */
function TimeField({ label, value, rate, onCommit }: { label: string; value: number; rate: FrameRate; onCommit: (t: number) => void }) {
  const shown = captionTime(value, rate);
  const [typed, setTyped] = useState<string | null>(null);
  const leave = (text: string | null) => {
    setTyped(null);
    const t = typedTime(text, value, rate);
    if (t === "unreadable") toast("Fennlow can't read that time. Type it as hours:minutes:seconds:frames.", { tone: "error" });
    else if (t !== null) onCommit(t);
  };
  // Enter leaves the field with the typed time, Escape without it.
  const dropTyped = useRef(false);
  const key = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter" && e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    dropTyped.current = e.key === "Escape";
    e.currentTarget.blur();
  };
  return (
    <label className="caption-time">
      <span>{label}</span>
      <input
        className="fen-input fen-input--mono"
        aria-label={label}
        spellCheck={false}
        value={typed ?? shown}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => setTyped(e.currentTarget.value)}
        onBlur={() => {
          const text = dropTyped.current ? null : typed;
          dropTyped.current = false;
          leave(text);
        }}
        onKeyDown={key}
      />
    </label>
  );
}

export interface CaptionRowProps {
  trackId: string;
  caption: Caption;
  index: number;
  rate: FrameRate;
  current: boolean;
}

export const CaptionRow = forwardRef<HTMLLIElement, CaptionRowProps>(function CaptionRow({ trackId, caption, index, rate, current }, ref) {
  const cps = captionsPerSecond(caption);
  const fast = cps > FAST_CPS;
  const edit = (patch: Partial<Caption>) => applyEdit((p) => update_caption(p, trackId, caption.id, patch), "Edit caption");
  return (
    <li
      ref={ref}
      className={`caption-row${current ? " is-current" : ""}`}
      aria-label={`Caption ${index + 1}`}
      aria-current={current ? "true" : undefined}
      onClick={(e) => {
        if ((e.target as HTMLElement).closest("input, textarea, button, select, label")) return;
        seek(caption.start);
      }}
    >
      <div className="caption-row__times">
        <TimeField label="Starts" value={caption.start} rate={rate} onCommit={(start) => edit({ start })} />
        <TimeField label="Ends" value={caption.end} rate={rate} onCommit={(end) => edit({ end })} />
        <span
          className={`caption-row__cps${fast ? " is-fast" : ""}`}
          {...tooltipProps(fast ? "Too fast to read comfortably. Make it longer or shorter in words." : "Characters per second")}
        >
          {Math.round(cps)} cps
        </span>
      </div>
      <textarea
        className="fen-textarea caption-row__text"
        aria-label="Caption text"
        rows={2}
        value={caption.text}
        onChange={(e) => {
          const text = e.currentTarget.value;
          applyEdit((p) => update_caption(p, trackId, caption.id, { text }), "Edit caption", `caption-text:${caption.id}`);
        }}
      />
      <div className="caption-row__actions">
        <IconButton icon="split" label="Split at playhead" size={14} onClick={() => splitCaptionAtPlayhead(trackId, caption.id)} />
        <IconButton
          icon="trash"
          label="Delete caption"
          size={14}
          onClick={() => applyEdit((p) => remove_caption(p, trackId, caption.id), "Delete caption")}
        />
      </div>
    </li>
  );
});

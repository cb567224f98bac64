// The full workspace's status bar: save state, the sequence, the selection, the in-out range and
// the background tasks.
import { useEffect, useState } from "react";
import { drop_frame_count, find_clip, format_timecode, project_duration, type FrameRate } from "@fennlow/engine";
import { saveStatus } from "../../project/driver";
import { runAction } from "../actions/registry";
import { isDirty, useEditor } from "../store";
import { TaskButton } from "./TaskButton";
import { Icon } from "../../kit/Icon";

/** "29.97" for 30000/1001, "25" for 25/1. */
export function fpsText(rate: FrameRate): string {
  const v = rate.num / rate.den;
  return Number.isInteger(v) ? String(v) : v.toFixed(2);
}

const tc = (t: number, rate: FrameRate) => format_timecode(t, rate, { dropFrame: drop_frame_count(rate) > 0 });

function SaveState() {
  const { saving, error, lastSaved } = saveStatus();
  const path = useEditor((s) => s.path);
  const dirty = useEditor(isDirty);
  const [, tick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => tick((n) => n + 1), 30_000);
    return () => clearInterval(timer);
  }, []);
  let text: string;
  let tip: string | undefined;
  if (error) [text, tip] = ["Not saved. Try Save as.", error];
  else if (saving) text = "Saving";
  else if (path && dirty) [text, tip] = ["Edited", "Fennlow saves a few seconds after you stop editing"];
  else if (path) {
    const time = lastSaved > 0 ? new Date(lastSaved).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }) : "";
    [text, tip] = [time ? `Saved ${time}` : "Saved", "Everything is saved"];
  } else text = "Not saved yet";
  return (
    <span className="status-item" data-testid="save-state" {...(tip ? { "data-tooltip": tip } : {})}>
      {saving && <span className="fen-spinner" aria-hidden />}
      {text}
    </span>
  );
}

export function StatusBar() {
  const project = useEditor((s) => s.project);
  const selection = useEditor((s) => s.selection);
  const inPoint = useEditor((s) => s.inPoint);
  const outPoint = useEditor((s) => s.outPoint);
  if (!project) return null;
  const { width, height, fps, sampleRate } = project.settings;
  const clips = selection.map((id) => find_clip(project, id)?.clip).filter((c) => c !== undefined);
  let selectionText: string | null = null;
  if (clips.length > 0) {
    const from = Math.min(...clips.map((c) => c.start));
    const to = Math.max(...clips.map((c) => c.start + c.duration));
    const what = clips.length === 1 ? clips[0].name || "Clip" : `${clips.length} clips`;
    selectionText = `${what} · ${tc(to - from, fps)}`;
  }
  const range = inPoint !== null || outPoint !== null ? tc((outPoint ?? project_duration(project)) - (inPoint ?? 0), fps) : null;
  return (
    <footer className="status-bar" aria-label="Status">
      <SaveState />
      <button type="button" className="status-item is-button" onClick={() => runAction("seq.settings")} data-tooltip="Sequence settings">
        {width}×{height} · {fpsText(fps)} fps · {sampleRate / 1000} kHz
      </button>
      {selectionText && <span className="status-item">{selectionText}</span>}
      {range && (
        <span className="status-item" data-tooltip="Between the in and out points">
          <Icon name="mark-in" size={14} />
          {range}
        </span>
      )}
      <span className="status-bar__spacer" />
      <TaskButton />
    </footer>
  );
}

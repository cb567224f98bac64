// Every step of the open project's history; a click goes back (or forward) to that step.
import { useEffect, useState } from "react";
import { Button } from "../../kit/Button";
import { Icon } from "../../kit/Icon";
import { goToEntry, useHistoryList } from "../history";
import { presentStep, redo, undo, useEditor } from "../store";

const ICON_WORDS: [RegExp, string][] = [
  [/open/i, "folder-open"],
  [/split|blade/i, "split"],
  [/delete|remove|clear/i, "trash"],
  [/trim/i, "trim"],
  [/text|title|caption/i, "text"],
  [/colour|grade|look/i, "colour"],
  [/marker/i, "marker"],
  [/speed/i, "speed"],
  [/sound|duck|audio|volume/i, "volume"],
  [/paste|duplicate/i, "duplicate"],
  [/transition|dissolve/i, "transition"],
  [/track/i, "layers"],
  [/media|add/i, "add"],
];

export function iconForLabel(label: string): string {
  return ICON_WORDS.find(([re]) => re.test(label))?.[1] ?? "dot";
}

export function ageText(ms: number): string {
  const minutes = Math.floor(ms / 60000);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h`;
}

const api = {
  present: () => presentStep()?.step ?? null,
  canUndo: () => useEditor.getState().canUndo,
  canRedo: () => useEditor.getState().canRedo,
  undo,
  redo,
};

export function HistoryPanel() {
  const { entries, index } = useHistoryList();
  const canUndo = useEditor((s) => s.canUndo);
  const canRedo = useEditor((s) => s.canRedo);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  const steps = entries.length - 1;
  return (
    <div className="history-panel">
      <div className="history-panel__bar">
        <span className="history-panel__count">{steps > 0 ? `${steps} ${steps === 1 ? "step" : "steps"}` : "No changes yet"}</span>
        <Button size="s" variant="ghost" icon="undo" disabled={!canUndo} onClick={undo}>
          Undo
        </Button>
        <Button size="s" variant="ghost" icon="redo" disabled={!canRedo} onClick={redo}>
          Redo
        </Button>
      </div>
      <ol className="history-panel__list" aria-label="History steps">
        {entries.map((entry, i) => (
          <li key={entry.step}>
            <button
              type="button"
              className={`history-row${i === index ? " is-current" : ""}${i > index ? " is-future" : ""}`}
              aria-current={i === index ? "step" : undefined}
              onClick={() => goToEntry(entry.step, api, i < index)}
            >
              <Icon name={iconForLabel(entry.label)} size={14} />
              <span className="history-row__label">{entry.label}</span>
              <span className="history-row__age">{ageText(now - entry.time)}</span>
            </button>
          </li>
        ))}
      </ol>
    </div>
  );
}

// The export sheet's column of presets, grouped: one choice among them all, a single Tab stop
// (the chosen preset), and the arrow keys moving the choice from preset to preset.
import { useRef, type KeyboardEvent } from "react";
import { export_presets } from "@fennlow/engine";
import { presetSizeLabel } from "./sheet_logic";

const GROUPS = [
  ["social", "Social"],
  ["video", "Video"],
  ["pro", "Pro"],
  ["custom", "Custom"],
] as const;

/** The presets in the order they are shown, group after group. */
const SHOWN = GROUPS.flatMap(([group]) => export_presets.filter((p) => p.group === group));

/** The preset an arrow key reaches from `id`: the next or previous one, round the ends; none for other keys. */
export function presetByKey(id: string, key: string): string | null {
  const step = key === "ArrowDown" || key === "ArrowRight" ? 1 : key === "ArrowUp" || key === "ArrowLeft" ? -1 : 0;
  if (step === 0) {
    if (key === "Home") return SHOWN[0].id;
    if (key === "End") return SHOWN[SHOWN.length - 1].id;
    return null;
  }
  const at = SHOWN.findIndex((p) => p.id === id);
  const from = at < 0 ? (step > 0 ? -1 : 0) : at;
  return SHOWN[(from + step + SHOWN.length) % SHOWN.length].id;
}

export function ExportPresets({ presetId, onChoose }: { presetId: string; onChoose: (id: string) => void }) {
  const column = useRef<HTMLDivElement>(null);
  // Until a preset is chosen (settings of one's own are "custom"), the first one takes Tab.
  const tabStop = SHOWN.some((p) => p.id === presetId) ? presetId : SHOWN[0].id;
  const onKeyDown = (e: KeyboardEvent) => {
    const next = presetByKey(presetId, e.key);
    if (!next) return;
    e.preventDefault();
    e.stopPropagation();
    onChoose(next);
    column.current?.querySelector<HTMLElement>(`[data-preset="${next}"]`)?.focus();
  };
  return (
    <div className="export-sheet__presets" ref={column} onKeyDown={onKeyDown}>
      {GROUPS.map(([group, title]) => (
        <div key={group} className="export-sheet__group">
          <h3 id={`export-group-${group}`}>{title}</h3>
          <div role="radiogroup" aria-labelledby={`export-group-${group}`}>
            {export_presets
              .filter((p) => p.group === group)
              .map((p) => (
                <button
                  key={p.id}
                  type="button"
                  role="radio"
                  data-preset={p.id}
                  className={"export-preset" + (p.id === presetId ? " is-selected" : "")}
                  aria-checked={p.id === presetId}
                  tabIndex={p.id === tabStop ? 0 : -1}
                  onClick={() => onChoose(p.id)}
                >
                  <span className="export-preset__name">{p.name}</span>
                  <span className="export-preset__size">{presetSizeLabel(p)}</span>
                </button>
              ))}
          </div>
        </div>
      ))}
    </div>
  );
}

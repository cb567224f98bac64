// The export sheet's column of presets, grouped.
import { export_presets } from "@fennlow/engine";
import { presetSizeLabel } from "./sheet_logic";

const GROUPS = [
  ["social", "Social"],
  ["video", "Video"],
  ["pro", "Pro"],
  ["custom", "Custom"],
] as const;

export function ExportPresets({ presetId, onChoose }: { presetId: string; onChoose: (id: string) => void }) {
  return (
    <div className="export-sheet__presets">
      {GROUPS.map(([group, title]) => (
        <section key={group} aria-label={title}>
          <h3>{title}</h3>
          {export_presets
            .filter((p) => p.group === group)
            .map((p) => (
              <button
                key={p.id}
                type="button"
                className={"export-preset" + (p.id === presetId ? " is-selected" : "")}
                aria-pressed={p.id === presetId}
                onClick={() => onChoose(p.id)}
              >
                <span className="export-preset__name">{p.name}</span>
                <span className="export-preset__size">{presetSizeLabel(p)}</span>
              </button>
            ))}
        </section>
      ))}
    </div>
  );
}

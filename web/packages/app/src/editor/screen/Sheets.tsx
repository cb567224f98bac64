// The sheets the editing screen lays over itself when an action opens one.
import { lazy, Suspense } from "react";
import { apply_template, templates, type Template } from "@fennlow/engine";
import { Button } from "../../kit/Button";
import { Sheet } from "../../kit/Sheet";
import { closeSheet, useSheet, type SheetId } from "../sheets";
import { applyEdit, useEditor } from "../store";
import { fpsText } from "./StatusBar";
import { Palette } from "./Palette";

// Loaded on demand: the export code is only needed once the sheet opens.
const ExportSheet = lazy(() => import("../../export/ExportSheet").then((m) => ({ default: m.ExportSheet })));

function Later({ title, text, onClose }: { title: string; text: string; onClose: () => void }) {
  return (
    <Sheet onClose={onClose} label={title}>
      <h2 className="sheet-title">{title}</h2>
      <p className="sheet-text">{text}</p>
      <div className="sheet-actions">
        <Button variant="primary" onClick={onClose}>
          Close
        </Button>
      </div>
    </Sheet>
  );
}

function TemplatesSheet() {
  const put = (t: Template) => {
    let ids: string[] = [];
    const changed = applyEdit((p) => {
      const done = apply_template(p, t, useEditor.getState().playhead);
      ids = done.ids;
      return done.project;
    }, `Template: ${t.name}`);
    if (changed) useEditor.setState({ selection: ids });
    closeSheet();
  };
  return (
    <Sheet onClose={closeSheet} label="Templates" width={560}>
      <h2 className="sheet-title">Templates</h2>
      <ul className="template-list">
        {templates.map((t) => (
          <li key={t.id}>
            <button type="button" className="template-row" onClick={() => put(t)}>
              <span className="template-row__name">{t.name}</span>
              <span className="template-row__hint">{t.hint}</span>
            </button>
          </li>
        ))}
      </ul>
    </Sheet>
  );
}

function SequenceSheet() {
  const settings = useEditor((s) => s.project?.settings);
  if (!settings) return null;
  return (
    <Later
      title="Sequence settings"
      text={`${settings.width}×${settings.height} at ${fpsText(settings.fps)} frames a second, sound at ${settings.sampleRate / 1000} kHz.`}
      onClose={closeSheet}
    />
  );
}

const LATER: Record<Exclude<SheetId, "templates" | "sequence">, { title: string; text: string }> = {
  media: { title: "Media management", text: "Optimised copies and missing files are managed here in a later version." },
  reframe: { title: "Auto reframe", text: "Reframing a video for another shape comes in a later version." },
};

export function EditorSheets() {
  const open = useSheet((s) => s.open);
  const palette = useEditor((s) => s.paletteOpen);
  const exporting = useEditor((s) => s.exportOpen);
  const sharing = useEditor((s) => s.shareOpen);
  return (
    <>
      {palette && <Palette />}
      {open === "templates" && <TemplatesSheet />}
      {open === "sequence" && <SequenceSheet />}
      {(open === "media" || open === "reframe") && <Later {...LATER[open]} onClose={closeSheet} />}
      {exporting && (
        <Suspense fallback={null}>
          <ExportSheet onClose={() => useEditor.setState({ exportOpen: false })} />
        </Suspense>
      )}
      {sharing && (
        <Later title="Share" text="Sharing to social networks opens here in a later version." onClose={() => useEditor.setState({ shareOpen: false })} />
      )}
    </>
  );
}

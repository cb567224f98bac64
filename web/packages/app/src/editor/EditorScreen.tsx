// A plain view of the open project until the full editing screen arrives: its name, tracks and
// clips, two edits, undo and the File actions, so a project can be made, changed and saved.
import { add_marker, add_track } from "@fennlow/engine";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { toast } from "../kit/toast";
import { closeToHome, saveCurrentProject, saveStatus } from "../project/driver";
import { findMissingFile } from "./missing";
import { applyEdit, isDirty, redo, undo, useEditor } from "./store";
import { ViewerPanel } from "../viewer/ViewerPanel";
import "./editor.css";

export default function EditorScreen() {
  const project = useEditor((s) => s.project);
  const dirty = useEditor(isDirty);
  const canUndo = useEditor((s) => s.canUndo);
  const canRedo = useEditor((s) => s.canRedo);
  const missing = useEditor((s) => s.missing);
  const saving = saveStatus((s) => s.saving);
  if (!project) return null;
  const clips = project.tracks.reduce((n, t) => n + t.clips.length, 0);

  return (
    <div className="editor-plain">
      <header className="page-bar">
        <Button icon="home" variant="ghost" onClick={() => void closeToHome()}>
          Home
        </Button>
        <span className="page-bar__title" data-testid="project-name">
          {project.name}
        </span>
        <span className="editor-plain__state" data-testid="save-state">
          {saving ? "Saving" : dirty ? "Edited" : "Saved"}
        </span>
        <span className="editor-plain__tools">
          <Button icon="undo" disabled={!canUndo} onClick={undo}>
            Undo
          </Button>
          <Button icon="redo" disabled={!canRedo} onClick={redo}>
            Redo
          </Button>
          <Button onClick={() => void saveCurrentProject({ as: true })}>Save as</Button>
          <Button variant="primary" onClick={() => void saveCurrentProject()}>
            Save
          </Button>
        </span>
      </header>
      <main className="editor-plain__body">
        <div className="editor-plain__viewer">
          <ViewerPanel full />
        </div>
        <p>
          {project.settings.width} × {project.settings.height} · {clips} {clips === 1 ? "clip" : "clips"} ·{" "}
          <span data-testid="marker-count">{project.markers.length}</span> markers
          {missing.length > 0 && ` · ${missing.length} missing`}
        </p>
        <ul className="editor-plain__tracks" aria-label="Tracks">
          {project.tracks.map((t) => (
            <li key={t.id}>
              {t.name} ({t.kind}): {t.clips.length} {t.clips.length === 1 ? "clip" : "clips"}
            </li>
          ))}
        </ul>
        {project.assets
          .filter((a) => missing.includes(a.id))
          .map((a) => (
            <p key={a.id} className="editor-plain__missing">
              Fennlow can't find {a.name}.{" "}
              <Button
                size="s"
                onClick={() =>
                  void findMissingFile(a.id).catch((error) => toast(errorMessage(error), { tone: "error" }))
                }
              >
                Find missing file
              </Button>
            </p>
          ))}
        <div className="editor-plain__tools">
          <Button onClick={() => applyEdit((p) => add_marker(p, 0), "Add marker")}>Add marker</Button>
          <Button onClick={() => applyEdit((p) => add_track(p, "video"), "Add track")}>Add video track</Button>
        </div>
      </main>
    </div>
  );
}

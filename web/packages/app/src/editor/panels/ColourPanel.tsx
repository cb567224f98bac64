// Grading for the selected clip: the inspector's colour section on its own.
import { find_clip } from "@fennlow/engine";
import { ColourSection } from "../inspector/ColourSection";
import { sectionsFor } from "../inspector/values";
import { useEditor } from "../store";
import "../inspector/inspector.css";

export function ColourPanel() {
  const project = useEditor((s) => s.project);
  const selection = useEditor((s) => s.selection);
  const found = project && selection.length > 0 ? find_clip(project, selection[0]) : undefined;
  if (!project || !found || !sectionsFor(project, found.track, found.clip).includes("colour")) {
    return <p className="panel-empty">{"Select a video or photo clip to grade it. Scopes sit next door to read the result."}</p>;
  }
  return (
    <div className="inspector inspector--colour" aria-label="Colour">
      <ColourSection project={project} clip={found.clip} />
    </div>
  );
}

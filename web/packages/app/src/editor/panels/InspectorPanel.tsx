// Controls for the selected clip: its sections in order, or the project's format when nothing
// is selected.
import { find_clip } from "@fennlow/engine";
import { ColourSection } from "../inspector/ColourSection";
import { EffectStack, PICTURE_STACK } from "../inspector/EffectStack";
import { InspectorHeader, ProjectSection } from "../inspector/Header";
import { CropSection, ShapeSection, StickerSection, TransformSection } from "../inspector/PictureSections";
import { Section } from "../inspector/controls";
import { AudioSection, SpeedSection, TransitionSection } from "../inspector/SoundSections";
import { TextSection } from "../inspector/TextSection";
import { sectionsFor } from "../inspector/values";
import { useEditor } from "../store";
import "../inspector/inspector.css";

export function InspectorPanel() {
  const project = useEditor((s) => s.project);
  const selection = useEditor((s) => s.selection);
  if (!project) return null;
  const shown = selection.map((id) => find_clip(project, id)).filter((f) => f !== undefined);
  const first = shown[0];
  if (!first) {
    return (
      <div className="inspector" aria-label="Inspector">
        <ProjectSection project={project} />
        <p className="panel-empty">Select a clip to see its controls here.</p>
      </div>
    );
  }
  const { clip, track } = first;
  return (
    <div className="inspector" aria-label="Inspector" data-clip={clip.id}>
      <InspectorHeader project={project} clip={clip} count={shown.length} ids={shown.map((f) => f.clip.id)} />
      {sectionsFor(project, track, clip).map((id) => {
        switch (id) {
          case "text":
            return <TextSection key={id} clip={clip} />;
          case "shape":
            return <ShapeSection key={id} clip={clip} />;
          case "sticker":
            return <StickerSection key={id} clip={clip} />;
          case "transform":
            return <TransformSection key={id} project={project} clip={clip} />;
          case "crop":
            return <CropSection key={id} clip={clip} />;
          case "effects":
            return (
              <Section key={id} id="effects" title="Effects">
                <EffectStack clip={clip} stack={PICTURE_STACK} />
              </Section>
            );
          case "colour":
            return <ColourSection key={id} project={project} clip={clip} />;
          case "audio":
            return <AudioSection key={id} project={project} clip={clip} />;
          case "speed":
            return <SpeedSection key={id} clip={clip} />;
          case "transition":
            return <TransitionSection key={id} clip={clip} />;
        }
      })}
    </div>
  );
}

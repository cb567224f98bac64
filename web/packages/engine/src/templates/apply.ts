// Applying a template: ordinary clips and markers made with the project's own edit operations.
import { update_clip } from "../edit/clips";
import { add_colour, add_shape, add_text } from "../edit/place";
import { add_marker, update_marker } from "../edit/tracks";
import { clip_or_throw } from "../edit/timeline";
import { change_project_format } from "../project/format";
import { make_id } from "../project/ids";
import { default_text_style } from "../project/make";
import type { Project, TextStyle } from "../project/types";
import { cut_text } from "../util/json";
import type { Template, TemplatePiece } from "./templates";

/** Seconds of a title's entrance and exit animations. */
const TEXT_ANIMATION_LENGTH = 0.4;

/** A piece's offset from the centre as whole pixels of the frame. */
function placed(project: Project, piece: TemplatePiece): { x: number; y: number } {
  const { width, height } = project.settings;
  return { x: Math.round((piece.x ?? 0) * width), y: Math.round((piece.y ?? 0) * height) };
}

function add_piece(project: Project, piece: TemplatePiece, id: string, start: number, k: number): Project {
  const options = { at: start, duration: piece.duration, id };
  let p: Project;
  switch (piece.kind) {
    case "text": {
      const { shadow, ...given } = piece.style;
      const style: TextStyle = { ...default_text_style(), ...given, size: Math.round((piece.style.size ?? 72) * k) };
      if (shadow === null) delete style.shadow;
      p = add_text(project, { ...options, text: piece.text, style });
      const clip = clip_or_throw(p, id).clip;
      const animIn = piece.animIn ?? "fade";
      const animOut = piece.animOut ?? "fade";
      return update_clip(p, id, {
        name: piece.name ?? cut_text(piece.text, 24),
        transform: { ...clip.transform, ...placed(p, piece) },
        // The whole text again: a style without its shadow must stay without it.
        text: {
          ...clip.text!,
          style,
          animIn,
          animOut,
          animInDuration: animIn === "none" ? 0 : TEXT_ANIMATION_LENGTH,
          animOutDuration: animOut === "none" ? 0 : TEXT_ANIMATION_LENGTH,
        },
      });
    }
    case "shape": {
      const { width, height } = project.settings;
      p = add_shape(project, {
        ...options,
        shape: {
          kind: piece.shape,
          width: Math.round(piece.w * width),
          height: Math.round(piece.h * height),
          fill: { type: "solid", colour: piece.colour },
          cornerRadius: Math.round((piece.corner ?? 0) * k),
        },
      });
      const clip = clip_or_throw(p, id).clip;
      return update_clip(p, id, {
        name: piece.name ?? "Shape",
        transform: { ...clip.transform, ...placed(p, piece), opacity: piece.opacity ?? 1 },
      });
    }
    case "colour":
      p = add_colour(project, { ...options, colour: piece.colour });
      return update_clip(p, id, { name: piece.name ?? "Colour" });
  }
}

/**
 * Puts a template on the timeline at a time: the project first takes the template's format
 * when it has one, then each piece becomes a clip and each marker a blue marker. Answers the
 * new project and the new clips' ids in piece order; an edit that fails fails the whole.
 */
export function apply_template(project: Project, template: Template, at: number): { project: Project; ids: string[] } {
  let p = project;
  const format = template.format;
  if (format && (p.settings.width !== format.width || p.settings.height !== format.height)) {
    p = change_project_format(p, { width: format.width, height: format.height, presetId: format.presetId });
  }
  // Sizes are authored for 1080 lines and scale with the shorter side.
  const k = Math.min(p.settings.width, p.settings.height) / 1080;
  const ids: string[] = [];
  for (const piece of template.pieces) {
    const id = make_id("clip");
    p = add_piece(p, piece, id, at + piece.start, k);
    ids.push(id);
  }
  for (const marker of template.markers ?? []) {
    const before = new Set(p.markers.map((m) => m.id));
    p = add_marker(p, at + marker.t, marker.name);
    const added = p.markers.find((m) => !before.has(m.id));
    if (added) p = update_marker(p, added.id, { colour: "blue" });
  }
  return { project: p, ids };
}

// Templates: ready-made titles and cards by category, each drawn small from its own pieces; a
// click puts it on the timeline as one undo step.
import { useState } from "react";
import { template_categories, templates, type Template, type TemplateCategory } from "@fennlow/engine";
import { Button } from "../../kit/Button";
import { Segmented } from "../../kit/controls";
import { Sheet } from "../../kit/Sheet";
import { placeTemplate } from "../library/apply";
import { closeSheet } from "../sheets";
import { useEditor } from "../store";
import "./sheets.css";

const MINI_WIDTH = 150;
const MINI_HEIGHT = 96;

function Miniature({ template, frame }: { template: Template; frame: { width: number; height: number } }) {
  const k = Math.min(MINI_WIDTH / frame.width, MINI_HEIGHT / frame.height);
  const w = frame.width * k;
  const h = frame.height * k;
  // Text sizes are written for the shorter side of 1080 pixels.
  const textScale = (Math.min(frame.width, frame.height) / 1080) * k;
  const back = template.pieces.find((p) => p.kind === "colour");
  return (
    <div
      className="template-mini"
      style={{ width: w, height: h, background: back?.kind === "colour" ? back.colour : undefined }}
      aria-hidden
    >
      {template.pieces.map((piece, i) => {
        const left = w / 2 + (piece.x ?? 0) * w;
        const top = h / 2 + (piece.y ?? 0) * h;
        if (piece.kind === "shape") {
          return (
            <span
              key={i}
              style={{
                left,
                top,
                width: Math.max(1, piece.w * w),
                height: Math.max(1, piece.h * h),
                background: piece.colour,
                opacity: piece.opacity ?? 1,
                borderRadius: piece.shape === "ellipse" ? "50%" : (piece.corner ?? 0) * textScale,
              }}
            />
          );
        }
        if (piece.kind === "text") {
          const s = piece.style;
          return (
            <span
              key={i}
              className="template-mini__text"
              style={{
                left,
                top,
                fontSize: Math.max(3, (s.size ?? 72) * textScale),
                fontWeight: s.weight ?? 700,
                fontStyle: s.italic ? "italic" : undefined,
                color: s.colour ?? "#FFFFFF",
                background: s.background?.colour,
              }}
            >
              {piece.text}
            </span>
          );
        }
        return null;
      })}
    </div>
  );
}

export function TemplatesSheet() {
  const settings = useEditor((s) => s.project?.settings);
  const [category, setCategory] = useState<TemplateCategory>(template_categories[0].id);
  const shown = templates.filter((t) => t.category === category);
  return (
    <Sheet onClose={closeSheet} label="Templates" width={600}>
      <h2 className="sheet-title">Templates</h2>
      <Segmented
        className="template-tabs"
        ariaLabel="Template categories"
        value={category}
        options={template_categories.map((c) => ({ value: c.id, label: c.name }))}
        onChange={setCategory}
      />
      <ul className="template-grid" aria-label="Templates">
        {shown.map((t) => (
          <li key={t.id}>
            <button
              type="button"
              className="template-card"
              data-template={t.id}
              onClick={() => {
                placeTemplate(t);
                closeSheet();
              }}
            >
              <Miniature template={t} frame={t.format ?? { width: settings?.width ?? 1920, height: settings?.height ?? 1080 }} />
              <span className="template-card__name">{t.name}</span>
              <span className="template-card__hint">{t.hint}</span>
            </button>
          </li>
        ))}
      </ul>
      <div className="edit-sheet__foot">
        <span className="edit-sheet__foot-note" />
        <Button onClick={closeSheet}>Close</Button>
      </div>
    </Sheet>
  );
}

// Where a clip sits in the frame, what of it is kept, and the settings of shapes and stickers.
import {
  default_shape,
  find_clip,
  shape_kinds,
  sticker_animations,
  update_clip,
  type Clip,
  type Project,
  type Shape,
  type ShapeKindId,
  type Sticker,
  type Transform,
} from "@fennlow/engine";
import { Button } from "../../kit/Button";
import { Field, Segmented, Select, Switch } from "../../kit/controls";
import { applyEdit } from "../store";
import { ColourField, EditSlider, KeySlider, Row, Section } from "./controls";
import { degrees, percent } from "./values";

function clipIn(project: Project, id: string): Clip {
  const found = find_clip(project, id);
  if (!found) throw new Error("That clip is not there any more.");
  return found.clip;
}

const transformEdit = (id: string, change: (t: Transform) => Partial<Transform>) => (p: Project) => {
  const t = clipIn(p, id).transform;
  return update_clip(p, id, { transform: { ...t, ...change(t) } });
};

const FITS = [
  { value: "fit", label: "Fit" },
  { value: "fill", label: "Fill" },
  { value: "stretch", label: "Stretch" },
] as const;

export function TransformSection({ project, clip }: { project: Project; clip: Clip }) {
  const { width, height } = project.settings;
  const t = clip.transform;
  const id = clip.id;
  const whole = (v: number) => `${Math.round(v)}`;
  return (
    <Section id="transform" title="Transform">
      <KeySlider project={project} clip={clip} prop="x" label="Position X" min={-width} max={width} step={1} reset={0} format={whole} />
      <KeySlider project={project} clip={clip} prop="y" label="Position Y" min={-height} max={height} step={1} reset={0} format={whole} />
      <KeySlider project={project} clip={clip} prop="scale" label="Scale" min={0.05} max={4} step={0.01} reset={1} format={percent} />
      <KeySlider
        project={project}
        clip={clip}
        prop="rotation"
        label="Rotation"
        min={-180}
        max={180}
        step={0.5}
        reset={0}
        format={degrees}
      />
      <KeySlider project={project} clip={clip} prop="opacity" label="Opacity" min={0} max={1} step={0.01} reset={1} format={percent} />
      {!clip.text && (
        <>
          <Segmented
            ariaLabel="Fit"
            full
            value={t.fit}
            options={FITS}
            onChange={(fit) =>
              applyEdit(
                transformEdit(id, () => ({ fit })),
                "Fit",
              )
            }
          />
          <Row>
            <Button
              icon="flip-horizontal"
              aria-pressed={t.flipH}
              onClick={() =>
                applyEdit(
                  transformEdit(id, (x) => ({ flipH: !x.flipH })),
                  "Flip",
                )
              }
            >
              Flip across
            </Button>
            <Button
              icon="flip-vertical"
              aria-pressed={t.flipV}
              onClick={() =>
                applyEdit(
                  transformEdit(id, (x) => ({ flipV: !x.flipV })),
                  "Flip",
                )
              }
            >
              Flip up and down
            </Button>
          </Row>
        </>
      )}
      <Button
        variant="ghost"
        icon="undo"
        onClick={() =>
          applyEdit(
            transformEdit(id, () => ({ x: 0, y: 0, scale: 1, rotation: 0, opacity: 1, flipH: false, flipV: false })),
            "Reset transform",
          )
        }
      >
        Reset transform
      </Button>
    </Section>
  );
}

const SIDES = [
  ["top", "Top"],
  ["bottom", "Bottom"],
  ["left", "Left"],
  ["right", "Right"],
] as const;

export function CropSection({ clip }: { clip: Clip }) {
  const crop = clip.transform.crop;
  const id = clip.id;
  return (
    <Section id="crop" title="Crop">
      <div className="insp-crop" aria-hidden>
        <span
          className="insp-crop__kept"
          style={{ top: `${crop.top * 100}%`, bottom: `${crop.bottom * 100}%`, left: `${crop.left * 100}%`, right: `${crop.right * 100}%` }}
        />
      </div>
      {SIDES.map(([side, name]) => (
        <EditSlider
          key={side}
          label={name}
          min={0}
          max={0.9}
          step={0.01}
          reset={0}
          value={crop[side]}
          format={percent}
          undo="Crop"
          coalesce={`crop-${side}`}
          edit={(v) => transformEdit(id, (t) => ({ crop: { ...t.crop, [side]: v } }))}
        />
      ))}
      <Button
        variant="ghost"
        icon="undo"
        onClick={() =>
          applyEdit(
            transformEdit(id, () => ({ crop: { top: 0, right: 0, bottom: 0, left: 0 } })),
            "Reset crop",
          )
        }
      >
        Reset crop
      </Button>
    </Section>
  );
}

const shapeEdit = (id: string, change: (s: Shape) => Partial<Shape>) => (p: Project) => {
  const s = clipIn(p, id).shape;
  if (!s) throw new Error("That shape is not there any more.");
  const next: Shape = { ...s, ...change(s) };
  for (const key of Object.keys(next) as (keyof Shape)[]) if (next[key] === undefined) delete next[key];
  return update_clip(p, id, { shape: next });
};

export function ShapeSection({ clip }: { clip: Clip }) {
  const shape = clip.shape!;
  const id = clip.id;
  const fillColour = shape.fill?.type === "solid" ? shape.fill.colour : "#FFFFFF";
  const number = (field: "width" | "height" | "cornerRadius" | "points") => ({
    undo: "Shape",
    coalesce: `shape:${id}:${field}`,
    edit: (v: number) => shapeEdit(id, () => ({ [field]: v })),
  });
  const whole = (v: number) => `${Math.round(v)}`;
  return (
    <Section id="shape" title="Shape">
      <Field label="Kind">
        <Select
          ariaLabel="Kind"
          value={shape.kind}
          options={shape_kinds.map((k) => ({ value: k.kind, label: k.name }))}
          onChange={(kind: ShapeKindId) =>
            applyEdit(
              shapeEdit(id, (s) => {
                const fresh = default_shape(kind);
                return { ...fresh, width: s.width, height: s.height, fill: s.fill, stroke: s.stroke, shadow: s.shadow };
              }),
              "Shape",
            )
          }
        />
      </Field>
      <Switch
        label="Fill"
        checked={!!shape.fill}
        onChange={(on) =>
          applyEdit(
            shapeEdit(id, () => ({ fill: on ? { type: "solid", colour: "#FFFFFF" } : undefined })),
            "Shape",
          )
        }
      />
      {shape.fill && (
        <ColourField
          label="Fill colour"
          value={fillColour}
          onChange={(c) =>
            applyEdit(
              shapeEdit(id, () => ({ fill: { type: "solid", colour: c } })),
              "Shape",
              `shape-fill:${id}`,
            )
          }
        />
      )}
      <Switch
        label="Outline"
        checked={!!shape.stroke}
        onChange={(on) =>
          applyEdit(
            shapeEdit(id, () => ({ stroke: on ? { colour: "#000000", width: 8 } : undefined })),
            "Shape",
          )
        }
      />
      {shape.stroke && (
        <>
          <ColourField
            label="Outline colour"
            value={shape.stroke.colour}
            onChange={(c) =>
              applyEdit(
                shapeEdit(id, (s) => ({ stroke: { ...s.stroke!, colour: c } })),
                "Shape",
                `shape-stroke:${id}`,
              )
            }
          />
          <EditSlider
            label="Outline width"
            min={1}
            max={60}
            step={1}
            reset={8}
            value={shape.stroke.width}
            format={whole}
            undo="Shape"
            coalesce={`shape:${id}:stroke`}
            edit={(v) => shapeEdit(id, (s) => ({ stroke: { ...s.stroke!, width: v } }))}
          />
        </>
      )}
      <EditSlider label="Width" min={8} max={4000} step={1} reset={480} value={shape.width} format={whole} {...number("width")} />
      <EditSlider label="Height" min={8} max={4000} step={1} reset={480} value={shape.height} format={whole} {...number("height")} />
      <EditSlider
        label="Corners"
        min={0}
        max={300}
        step={1}
        reset={0}
        value={shape.cornerRadius}
        format={whole}
        {...number("cornerRadius")}
      />
      <EditSlider label="Points" min={3} max={40} step={1} reset={5} value={shape.points} format={whole} {...number("points")} />
      <Switch
        label="Shadow"
        checked={!!shape.shadow}
        onChange={(on) =>
          applyEdit(
            shapeEdit(id, () => ({ shadow: on ? { colour: "#000000", opacity: 0.5, blur: 18, x: 0, y: 6 } : undefined })),
            "Shape",
          )
        }
      />
    </Section>
  );
}

export function StickerSection({ clip }: { clip: Clip }) {
  const sticker = clip.sticker!;
  const id = clip.id;
  const stickerEdit = (change: Partial<Sticker>) => (p: Project) => {
    const s = clipIn(p, id).sticker;
    if (!s) throw new Error("That sticker is not there any more.");
    return update_clip(p, id, { sticker: { ...s, ...change } });
  };
  return (
    <Section id="sticker" title="Sticker">
      <EditSlider
        label="Size"
        min={16}
        max={2000}
        step={1}
        reset={320}
        value={sticker.size}
        format={(v) => `${Math.round(v)}`}
        undo="Sticker"
        coalesce={`sticker:${id}:size`}
        edit={(v) => stickerEdit({ size: v })}
      />
      <Field label="Moves">
        <Select
          ariaLabel="Moves"
          value={sticker.animation ?? "none"}
          options={sticker_animations.map((a) => ({ value: a.id, label: a.name }))}
          onChange={(animation) => applyEdit(stickerEdit({ animation }), "Sticker")}
        />
      </Field>
    </Section>
  );
}

// A clip's colour: basic controls and looks, the four colour wheels, tone curves, hue bands and
// the LUT row. Shared by the inspector and the colour panel.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  default_colour_adjust,
  default_grade,
  find_clip,
  hue_bands,
  quick_looks,
  set_grade,
  tone_curve,
  update_clip,
  type Clip,
  type ColourAdjust,
  type CurvePoint,
  type Grade,
  type GradeCurves,
  type HueBandId,
  type Project,
} from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { isolate } from "../../kit/bidi";
import { Button } from "../../kit/Button";
import { Field, Segmented, Select } from "../../kit/controls";
import { toast } from "../../kit/toast";
import { lookEntries, importLut } from "../../catalogue/luts";
import { applyEdit, useEditor } from "../store";
import { EditSlider, KeySlider, Section } from "./controls";
import { finishLive, showLive } from "./state";
import {
  addCurvePoint,
  clampToDisc,
  IDENTITY_CURVE,
  isIdentityCurve,
  moveCurvePoint,
  nudgePoint,
  percent,
  pointFromWheel,
  removeCurvePoint,
  signedPercent,
  wheelFromPoint,
  type WheelPoint,
} from "./values";

type Change = (p: Project) => Project;

function clipIn(project: Project, id: string): Clip {
  const found = find_clip(project, id);
  if (!found) throw new Error("That clip is not there any more.");
  return found.clip;
}

const adjustEdit =
  (id: string, change: Partial<ColourAdjust>): Change =>
  (p) => {
    const adjust: ColourAdjust = { ...clipIn(p, id).colourAdjust, ...change };
    if (adjust.look === undefined) delete adjust.look;
    return update_clip(p, id, { colourAdjust: adjust });
  };

export const gradeEdit =
  (id: string, change: (g: Grade) => Partial<Grade>): Change =>
  (p) => {
    const g = clipIn(p, id).grade ?? default_grade();
    const next: Grade = { ...g, ...change(g) };
    if (next.lut === undefined) delete next.lut;
    if (next.offset === undefined) delete next.offset;
    return set_grade(p, id, next);
  };

/** Every basic control back to 0 and no look. */
export const resetColour = (id: string): Change => adjustEdit(id, { ...default_colour_adjust(), look: undefined });

type Tab = "basic" | "wheels" | "curves" | "hsl";
const TABS = [
  { value: "basic", label: "Basic" },
  { value: "wheels", label: "Wheels" },
  { value: "curves", label: "Curves" },
  { value: "hsl", label: "HSL" },
] as const;

export function ColourSection({ project, clip }: { project: Project; clip: Clip }) {
  const [tab, setTab] = useState<Tab>("basic");
  return (
    <Section
      id="colour"
      title="Colour"
      extra={
        <button type="button" className="insp-section__action" onClick={() => applyEdit(resetColour(clip.id), "Reset colour")}>
          Reset colour
        </button>
      }
    >
      <Segmented ariaLabel="Colour tools" full value={tab} options={TABS} onChange={setTab} />
      {tab === "basic" && <BasicTab project={project} clip={clip} />}
      {tab === "wheels" && <WheelsTab clip={clip} />}
      {tab === "curves" && <CurvesTab clip={clip} />}
      {tab === "hsl" && <HslTab clip={clip} />}
      <LutRow clip={clip} />
    </Section>
  );
}

const SIGNED: [keyof ColourAdjust, string][] = [
  ["exposure", "Exposure"],
  ["contrast", "Contrast"],
  ["highlights", "Highlights"],
  ["shadows", "Shadows"],
  ["saturation", "Saturation"],
  ["temperature", "Temperature"],
  ["tint", "Tint"],
  ["brightness", "Brightness"],
];
const UNSIGNED: [keyof ColourAdjust, string][] = [
  ["vignette", "Vignette"],
  ["sharpen", "Sharpen"],
  ["blur", "Blur"],
];
const KEYED = new Set(["brightness", "contrast", "saturation", "blur"]);

function ColourSlider({
  project,
  clip,
  field,
  label,
  min,
}: {
  project: Project;
  clip: Clip;
  field: keyof ColourAdjust;
  label: string;
  min: number;
}) {
  const format = min < 0 ? signedPercent : percent;
  if (KEYED.has(field)) {
    return (
      <KeySlider
        project={project}
        clip={clip}
        prop={field as "brightness" | "contrast" | "saturation" | "blur"}
        label={label}
        undoLabel="Colour"
        min={min}
        max={1}
        step={0.01}
        reset={0}
        format={format}
      />
    );
  }
  return (
    <EditSlider
      label={label}
      min={min}
      max={1}
      step={0.01}
      reset={0}
      value={clip.colourAdjust[field] as number}
      format={format}
      undo="Colour"
      coalesce={`colour:${clip.id}:${field}`}
      edit={(v) => adjustEdit(clip.id, { [field]: v })}
    />
  );
}

function BasicTab({ project, clip }: { project: Project; clip: Clip }) {
  const look = clip.colourAdjust.look;
  return (
    <div className="insp-tab">
      <Field label="Look">
        <Select
          ariaLabel="Look"
          value={look?.id ?? ""}
          options={[{ value: "", label: "None" }, ...quick_looks.map((l) => ({ value: l.id, label: l.name }))]}
          onChange={(id) => applyEdit(adjustEdit(clip.id, { look: id ? { id, amount: look?.amount ?? 1 } : undefined }), "Colour")}
        />
      </Field>
      {look && (
        <EditSlider
          label="Look strength"
          min={0}
          max={1}
          step={0.01}
          reset={1}
          value={look.amount}
          format={percent}
          undo="Colour"
          coalesce={`colour:${clip.id}:look`}
          edit={(v) => (p) => {
            const current = clipIn(p, clip.id).colourAdjust.look;
            return adjustEdit(clip.id, { look: current ? { ...current, amount: v } : undefined })(p);
          }}
        />
      )}
      {SIGNED.map(([field, label]) => (
        <ColourSlider key={field} project={project} clip={clip} field={field} label={label} min={-1} />
      ))}
      {UNSIGNED.map(([field, label]) => (
        <ColourSlider key={field} project={project} clip={clip} field={field} label={label} min={0} />
      ))}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Wheels

const WHEELS = [
  ["lift", "Shadows"],
  ["gamma", "Midtones"],
  ["gain", "Highlights"],
  ["offset", "Offset"],
] as const;
type WheelKey = (typeof WHEELS)[number][0];

function WheelsTab({ clip }: { clip: Clip }) {
  const project = useEditor((s) => s.project)!;
  const grade = clip.grade;
  return (
    <div className="insp-tab">
      <div className="insp-wheels">
        {WHEELS.map(([key, label]) => (
          <Wheel key={key} clip={clip} wheel={key} label={label} point={pointFromWheel(grade?.[key])} />
        ))}
      </div>
      <ColourSlider project={project} clip={clip} field="temperature" label="Temperature" min={-1} />
      <ColourSlider project={project} clip={clip} field="saturation" label="Saturation" min={-1} />
      <Button variant="ghost" icon="undo" onClick={() => applyEdit((p) => set_grade(p, clip.id, null), "Reset grade")} disabled={!grade}>
        Reset grade
      </Button>
    </div>
  );
}

const WHEEL_SIZE = 84;

function Wheel({ clip, wheel, label, point }: { clip: Clip; wheel: WheelKey; label: string; point: WheelPoint }) {
  const disc = useRef<SVGSVGElement>(null);
  const dragging = useRef(false);
  const key = `grade:${clip.id}`;
  const edit = (p: WheelPoint): Change => gradeEdit(clip.id, () => ({ [wheel]: wheelFromPoint(p) }));
  const fromPointer = (e: ReactPointerEvent) => {
    const box = disc.current!.getBoundingClientRect();
    const r = box.width / 2;
    const at = clampToDisc((e.clientX - box.left - r) / r, -(e.clientY - box.top - r) / r);
    showLive(edit({ ...at, luma: point.luma }));
  };
  const r = WHEEL_SIZE / 2;
  return (
    <div className="insp-wheel">
      <span className="insp-wheel__label">{label}</span>
      <svg
        ref={disc}
        width={WHEEL_SIZE}
        height={WHEEL_SIZE}
        viewBox={`0 0 ${WHEEL_SIZE} ${WHEEL_SIZE}`}
        className="insp-wheel__disc"
        role="slider"
        tabIndex={0}
        aria-label={label}
        aria-valuetext={`${point.x.toFixed(2)}, ${point.y.toFixed(2)}`}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          dragging.current = true;
          fromPointer(e);
        }}
        onPointerMove={(e) => dragging.current && e.buttons & 1 && fromPointer(e)}
        onPointerUp={() => {
          if (!dragging.current) return;
          dragging.current = false;
          finishLive("Grade", key);
        }}
        onDoubleClick={() => applyEdit(edit({ x: 0, y: 0, luma: point.luma }), "Grade", key)}
        onKeyDown={(e) => {
          const moved = nudgePoint(point, e.key, e.shiftKey);
          if (!moved) return;
          e.preventDefault();
          e.stopPropagation();
          applyEdit(edit({ ...clampToDisc(moved.x, moved.y), luma: point.luma }), "Grade", key);
        }}
      >
        <defs>
          <radialGradient id={`wheel-fade-${wheel}`}>
            <stop offset="0%" stopColor="#808080" stopOpacity="1" />
            <stop offset="100%" stopColor="#808080" stopOpacity="0" />
          </radialGradient>
        </defs>
        <circle cx={r} cy={r} r={r - 1} className="insp-wheel__hue" />
        <circle cx={r} cy={r} r={r - 1} fill={`url(#wheel-fade-${wheel})`} />
        <line x1={r} y1={4} x2={r} y2={WHEEL_SIZE - 4} className="insp-wheel__cross" />
        <line x1={4} y1={r} x2={WHEEL_SIZE - 4} y2={r} className="insp-wheel__cross" />
        <circle cx={r + point.x * (r - 1)} cy={r - point.y * (r - 1)} r={5} className="insp-wheel__puck" />
      </svg>
      <EditSlider
        label="Brightness"
        compact
        min={-1}
        max={1}
        step={0.01}
        reset={0}
        value={point.luma}
        format={signedPercent}
        undo="Grade"
        coalesce={key}
        edit={(v) => (p) => {
          const current = pointFromWheel(clipIn(p, clip.id).grade?.[wheel]);
          return edit({ x: current.x, y: current.y, luma: v })(p);
        }}
      />
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Curves

const CURVE_W = 240;
const CURVE_H = 160;
const CHANNELS = [
  { value: "master", label: "Luma", colour: "#f4f5f7" },
  { value: "r", label: "Red", colour: "#ff5a5a" },
  { value: "g", label: "Green", colour: "#22c55e" },
  { value: "b", label: "Blue", colour: "#38bdf8" },
] as const;
type Channel = (typeof CHANNELS)[number]["value"];

/** The grade's curves with one channel set; an identity curve is not stored. */
export function withCurve(curves: GradeCurves, channel: Channel, points: CurvePoint[]): GradeCurves {
  const next: GradeCurves = { ...curves };
  if (isIdentityCurve(points)) delete next[channel];
  else next[channel] = points;
  return next;
}

function curvePath(points: readonly CurvePoint[]): string {
  const f = tone_curve(points);
  const parts: string[] = [];
  for (let i = 0; i <= 60; i++) {
    const x = i / 60;
    const y = Math.max(0, Math.min(1, f(x)));
    parts.push(`${i === 0 ? "M" : "L"}${(x * CURVE_W).toFixed(1)} ${((1 - y) * CURVE_H).toFixed(1)}`);
  }
  return parts.join("");
}

function CurvesTab({ clip }: { clip: Clip }) {
  const [channel, setChannel] = useState<Channel>("master");
  const box = useRef<SVGSVGElement>(null);
  const drag = useRef<{ index: number; points: CurvePoint[] } | null>(null);
  const curves = clip.grade?.curves ?? {};
  const points = (curves[channel] ?? IDENTITY_CURVE) as CurvePoint[];
  const key = `grade:${clip.id}`;
  const edit = (pts: CurvePoint[]): Change => gradeEdit(clip.id, (g) => ({ curves: withCurve(g.curves ?? {}, channel, pts) }));
  const at = (e: { clientX: number; clientY: number }) => {
    const b = box.current!.getBoundingClientRect();
    return { x: (e.clientX - b.left) / b.width, y: 1 - (e.clientY - b.top) / b.height };
  };
  const hit = (x: number, y: number) => points.findIndex((p) => Math.abs(p[0] - x) * CURVE_W <= 7 && Math.abs(p[1] - y) * CURVE_H <= 7);
  const colour = CHANNELS.find((c) => c.value === channel)!.colour;
  return (
    <div className="insp-tab">
      <Segmented
        ariaLabel="Curve channel"
        full
        value={channel}
        options={CHANNELS.map((c) => ({ value: c.value, label: c.label }))}
        onChange={setChannel}
      />
      <svg
        ref={box}
        className="insp-curves"
        width={CURVE_W}
        height={CURVE_H}
        viewBox={`0 0 ${CURVE_W} ${CURVE_H}`}
        role="img"
        aria-label="Curve"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          const p = at(e);
          const i = hit(p.x, p.y);
          if (i >= 0) drag.current = { index: i, points };
          else {
            const added = addCurvePoint(points, p.x, p.y);
            drag.current = added;
            showLive(edit(added.points));
          }
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d || !(e.buttons & 1)) return;
          const p = at(e);
          showLive(edit(moveCurvePoint(d.points, d.index, p.x, p.y)));
        }}
        onPointerUp={() => {
          if (!drag.current) return;
          drag.current = null;
          finishLive("Grade", key);
        }}
        onDoubleClick={(e) => {
          const p = at(e);
          const i = hit(p.x, p.y);
          if (i > 0 && i < points.length - 1) applyEdit(edit(removeCurvePoint(points, i)), "Grade", key);
        }}
      >
        {[0.25, 0.5, 0.75].map((f) => (
          <g key={f} className="insp-curves__grid">
            <line x1={f * CURVE_W} y1={0} x2={f * CURVE_W} y2={CURVE_H} />
            <line x1={0} y1={f * CURVE_H} x2={CURVE_W} y2={f * CURVE_H} />
          </g>
        ))}
        {CHANNELS.filter((c) => c.value !== channel && (curves[c.value]?.length ?? 0) > 2).map((c) => (
          <path key={c.value} d={curvePath(curves[c.value]!)} stroke={c.colour} className="insp-curves__faint" />
        ))}
        <path d={curvePath(points)} stroke={colour} className="insp-curves__line" />
        {points.map((p, i) => (
          <circle key={i} cx={p[0] * CURVE_W} cy={(1 - p[1]) * CURVE_H} r={4} fill={colour} className="insp-curves__point" />
        ))}
      </svg>
      <Button variant="ghost" icon="undo" onClick={() => applyEdit(edit([...IDENTITY_CURVE] as CurvePoint[]), "Grade", key)}>
        Reset
      </Button>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Hue bands

function HslTab({ clip }: { clip: Clip }) {
  const [band, setBand] = useState<HueBandId>("red");
  const value = clip.grade?.hsl?.[band] ?? { hue: 0, saturation: 0, lightness: 0 };
  const key = `grade:${clip.id}`;
  const edit = (field: "hue" | "saturation" | "lightness", v: number): Change =>
    gradeEdit(clip.id, (g) => {
      const hsl = { ...(g.hsl ?? {}) };
      const next = { ...(hsl[band] ?? { hue: 0, saturation: 0, lightness: 0 }), [field]: v };
      if (next.hue === 0 && next.saturation === 0 && next.lightness === 0) delete hsl[band];
      else hsl[band] = next;
      return { hsl };
    });
  return (
    <div className="insp-tab">
      <Field label="Colour band">
        <Select ariaLabel="Colour band" value={band} options={hue_bands.map((b) => ({ value: b.id, label: b.name }))} onChange={setBand} />
      </Field>
      <EditSlider
        label="Hue"
        min={-60}
        max={60}
        step={1}
        reset={0}
        value={value.hue}
        format={(v) => `${Math.round(v)}°`}
        undo="Grade"
        coalesce={key}
        edit={(v) => edit("hue", v)}
      />
      <EditSlider
        label="Saturation"
        min={-1}
        max={1}
        step={0.01}
        reset={0}
        value={value.saturation}
        format={signedPercent}
        undo="Grade"
        coalesce={key}
        edit={(v) => edit("saturation", v)}
      />
      <EditSlider
        label="Lightness"
        min={-1}
        max={1}
        step={0.01}
        reset={0}
        value={value.lightness}
        format={signedPercent}
        undo="Grade"
        coalesce={key}
        edit={(v) => edit("lightness", v)}
      />
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// LUT row

function LutRow({ clip }: { clip: Clip }) {
  const selection = useEditor((s) => s.selection);
  const [entries, setEntries] = useState(() => lookEntries());
  const lut = clip.grade?.lut;
  const current = lut ? (lut.kind === "look" ? `look:${lut.id}` : `file:${lut.path}`) : "";
  const strength = lut?.strength ?? 1;
  const options = [
    { value: "", label: "No LUT" },
    ...entries.map((e) => ({ value: e.id, label: e.imported ? `${isolate(e.name)} (yours)` : e.name })),
  ];
  if (lut && !options.some((o) => o.value === current)) options.push({ value: current, label: lut.kind === "file" ? lut.name : lut.id });
  /** The shown clips: the selection when it holds this clip, else this clip. */
  const targets = selection.includes(clip.id) ? selection : [clip.id];
  const choose = (id: string, list = entries) => {
    const entry = list.find((e) => e.id === id);
    if (!entry) {
      applyEdit(
        (p) => targets.reduce((q, cid) => (find_clip(q, cid)?.clip.grade?.lut ? gradeEdit(cid, () => ({ lut: undefined }))(q) : q), p),
        "Remove look",
      );
      return;
    }
    applyEdit(
      (p) => targets.reduce((q, cid) => (find_clip(q, cid) ? gradeEdit(cid, () => ({ lut: { ...entry.lut, strength } }))(q) : q), p),
      "Look",
    );
  };
  const importOne = async () => {
    try {
      const entry = await importLut(backend);
      if (!entry) return;
      const list = lookEntries();
      setEntries(list);
      choose(entry.id, list);
    } catch (error) {
      toast(errorMessage(error) || "That LUT could not be read.", { tone: "error" });
    }
  };
  return (
    <div className="insp-lut">
      <Field label="LUT">
        <Select ariaLabel="LUT" value={current} options={options} onChange={(id) => choose(id)} />
      </Field>
      <Button variant="ghost" icon="lut" tooltip="Import LUT: use your own .cube file" onClick={() => void importOne()}>
        Import LUT
      </Button>
      {lut && (
        <EditSlider
          label="LUT strength"
          min={0}
          max={1}
          step={0.01}
          reset={1}
          value={strength}
          format={percent}
          undo="Look"
          coalesce="look-strength"
          edit={(v) => gradeEdit(clip.id, (g) => ({ lut: g.lut ? { ...g.lut, strength: v } : undefined }))}
        />
      )}
    </div>
  );
}

// The text of a title and its style.
import { useState } from "react";
import { find_clip, mergeFonts, update_clip, type Clip, type Project, type TextContent, type TextStyle } from "@fennlow/engine";
import { fontManager } from "@fennlow/preview";
import { Field, Segmented, Select, Switch } from "../../kit/controls";
import { usePrefs } from "../../prefs/prefs";
import { isolate } from "../../kit/bidi";
import { toast } from "../../kit/toast";
import { applyEdit } from "../store";
import { ColourField, EditSlider, Section } from "./controls";
import { fontChoices, installedFamilies } from "./fontChoices";
import "./inspector.css";
import { currentCatalogue, useCatalogueList, type FontEntry } from "../../catalogue/catalogue";

const WEIGHTS = [
  { value: 400, label: "Regular" },
  { value: 600, label: "Semibold" },
  { value: 800, label: "Bold" },
] as const;

const ALIGN = [
  { value: "left", icon: "align-left", title: "Left" },
  { value: "centre", icon: "align-centre", title: "Centre" },
  { value: "right", icon: "align-right", title: "Right" },
] as const;

export const TEXT_ANIMATIONS = [
  { value: "none", label: "None" },
  { value: "fade", label: "Fade" },
  { value: "rise", label: "Rise" },
  { value: "pop", label: "Pop" },
  { value: "typewriter", label: "Typewriter" },
  { value: "slide-left", label: "Slide from right" },
  { value: "slide-right", label: "Slide from left" },
  { value: "blur-in", label: "Blur" },
] as const;

/** The page's own families, known at once, for the first frames before the lists have answered. */
function bundledFamilies(): string[] {
  try {
    return fontManager()
      .bundled()
      .map((f) => f.family);
  } catch {
    // Without a font manager the title keeps its own font.
    return [];
  }
}

/**
 * The families a title can take: the page's, the imported and the computer's as soon as they are
 * read, then every installed one of the font manager's list. Both lists are read again after an
 * import, a removal or a download, so a font just added is offered at once.
 */
function useTitleFamilies(): string[] {
  const quick = useCatalogueList<string>("fonts:quick", async () => {
    const fm = fontManager();
    await fm.loadLocal();
    return mergeFonts(fm.bundled(), fm.importedInfo(), fm.systemInfo()).map((f) => f.family);
  });
  const all = useCatalogueList<FontEntry>("fonts", () => currentCatalogue().fonts());
  return installedFamilies(all.data, quick.data.length > 0 ? quick.data : bundledFamilies());
}

/** The text of the clip in the given project, for edits computed against the present. */
function textIn(project: Project, id: string): TextContent {
  const text = find_clip(project, id)?.clip.text;
  if (!text) throw new Error("That title is not there any more.");
  return text;
}

const styleEdit = (id: string, change: (style: TextStyle) => Partial<TextStyle>) => (p: Project) => {
  const text = textIn(p, id);
  const style: TextStyle = { ...text.style, ...change(text.style) };
  // A switched-off outline, shadow or background is absent, not undefined.
  for (const key of Object.keys(style)) if (style[key] === undefined) delete style[key];
  return update_clip(p, id, { text: { ...text, style } });
};

export function TextSection({ clip }: { clip: Clip }) {
  const text = clip.text!;
  const style = text.style;
  const id = clip.id;
  const [loading, setLoading] = useState(false);
  const hiddenFonts = usePrefs((p) => p.hiddenFonts);
  const families = useTitleFamilies();
  const setStyle = (change: Partial<TextStyle>, key?: string) =>
    applyEdit(
      styleEdit(id, () => change),
      "Text style",
      key,
    );
  const numberStyle = (field: "size" | "letterSpacing" | "lineHeight") => ({
    undo: "Text style",
    coalesce: `text-style:${id}:${field}`,
    edit: (v: number) => styleEdit(id, () => ({ [field]: v })),
  });
  const chooseFont = async (font: string) => {
    setLoading(true);
    let ok = false;
    try {
      ok = await fontManager().load(font, style.weight, style.italic, text.text);
    } catch {
      ok = false;
    }
    setLoading(false);
    if (!ok && font !== "system-ui") {
      toast(`${isolate(font)} couldn’t be loaded.`, { tone: "error" });
      return;
    }
    setStyle({ font });
  };
  const setAnim = (side: "in" | "out", value: string) => {
    const durKey = side === "in" ? "animInDuration" : "animOutDuration";
    applyEdit((p) => {
      const t = textIn(p, id);
      const current = t[durKey];
      const next = { ...t, [side === "in" ? "animIn" : "animOut"]: value, [durKey]: value === "none" ? 0 : current > 0 ? current : 0.5 };
      return update_clip(p, id, { text: next });
    }, "Text animation");
  };
  return (
    <Section id="text" title="Text">
      <textarea
        className="fen-input insp-text"
        aria-label="Edit text"
        value={text.text}
        rows={3}
        onKeyDown={(e) => e.stopPropagation()}
        onChange={(e) => {
          const value = e.currentTarget.value;
          applyEdit((p) => update_clip(p, id, { text: { ...textIn(p, id), text: value } }), "Edit text", `text:${id}`);
        }}
      />
      <Field label="Font">
        <Select
          value={style.font}
          options={fontChoices(style.font, families, hiddenFonts)}
          onChange={(f) => void chooseFont(f)}
          ariaLabel="Font"
        />
      </Field>
      {loading && <p className="insp-note">Loading the font</p>}
      <ColourField label="Colour" value={style.colour} onChange={(c) => setStyle({ colour: c }, `text-colour:${id}`)} />
      <EditSlider
        label="Size"
        min={12}
        max={400}
        step={1}
        reset={96}
        value={style.size}
        format={(v) => `${Math.round(v)}`}
        {...numberStyle("size")}
      />
      <Segmented
        ariaLabel="Weight"
        full
        value={WEIGHTS.some((w) => w.value === style.weight) ? style.weight : 400}
        options={WEIGHTS.map((w) => ({ value: w.value, label: w.label }))}
        onChange={(weight) => setStyle({ weight })}
      />
      <Segmented
        ariaLabel="Alignment"
        full
        value={style.align}
        options={ALIGN.map((a) => ({ value: a.value, icon: a.icon, title: a.title }))}
        onChange={(align) => setStyle({ align })}
      />
      <EditSlider
        label="Letter spacing"
        min={-10}
        max={40}
        step={0.5}
        reset={0}
        value={style.letterSpacing}
        format={(v) => v.toFixed(1)}
        {...numberStyle("letterSpacing")}
      />
      <EditSlider
        label="Line height"
        min={0.8}
        max={2}
        step={0.05}
        reset={1.15}
        value={style.lineHeight}
        format={(v) => v.toFixed(2)}
        {...numberStyle("lineHeight")}
      />
      <Switch
        label="Outline"
        checked={!!style.stroke}
        onChange={(on) => setStyle({ stroke: on ? { colour: "#000000", width: 4 } : undefined })}
      />
      {style.stroke && (
        <ColourField
          label="Outline colour"
          value={style.stroke.colour}
          onChange={(c) => setStyle({ stroke: { ...style.stroke!, colour: c } }, `text-stroke:${id}`)}
        />
      )}
      <Switch
        label="Shadow"
        checked={!!style.shadow}
        onChange={(on) => setStyle({ shadow: on ? { colour: "#000000", blur: 18, x: 0, y: 6 } : undefined })}
      />
      <Switch
        label="Background"
        checked={!!style.background}
        onChange={(on) => setStyle({ background: on ? { colour: "#0A0B0D", opacity: 0.75, radius: 12, padding: 20 } : undefined })}
      />
      <Field label="Comes in">
        <Select value={text.animIn} options={TEXT_ANIMATIONS} onChange={(v) => setAnim("in", v)} ariaLabel="Comes in" />
      </Field>
      <Field label="Goes out">
        <Select value={text.animOut} options={TEXT_ANIMATIONS} onChange={(v) => setAnim("out", v)} ariaLabel="Goes out" />
      </Field>
    </Section>
  );
}

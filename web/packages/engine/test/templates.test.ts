import { describe, expect, it } from "vitest";
import {
  EditError,
  type Clip,
  type Project,
  type Template,
  apply_template,
  export_preset,
  template_categories,
  templates,
} from "../src/index";
import { clip, invariant_faults, project } from "./fixtures/timeline";

function sized(width: number, height: number): Project {
  const p = project();
  p.settings = { ...p.settings, width, height };
  return p;
}

function template(id: string): Template {
  const t = templates.find((x) => x.id === id);
  if (!t) throw new Error(`no template ${id}`);
  return t;
}

function clips_of(p: Project, ids: string[]): Clip[] {
  return ids.map((id) => clip(p, id));
}

describe("templates", () => {
  it("holds sixteen templates of the four categories, with preset ids of the preset table", () => {
    expect(templates).toHaveLength(16);
    expect(template_categories.map((c) => c.id)).toEqual(["text", "intro", "outro", "social"]);
    for (const t of templates) {
      expect(template_categories.some((c) => c.id === t.category)).toBe(true);
      if (t.format) expect(export_preset(t.format.presetId)).toBeDefined();
    }
  });

  it.each(templates.map((t) => [t.id]))("applies %s on a 16:9 project, keeping the document whole", (id) => {
    const t = template(id);
    const before = project();
    const text = JSON.stringify(before);
    const { project: p, ids } = apply_template(before, t, 2);
    expect(JSON.stringify(before)).toBe(text);
    expect(ids).toHaveLength(t.pieces.length);
    expect(new Set(ids).size).toBe(ids.length);
    expect(invariant_faults(p)).toEqual([]);
    clips_of(p, ids).forEach((c, i) => {
      const piece = t.pieces[i];
      // Times land on the project's frame grid (30 a second).
      expect(Math.abs(c.start - (2 + piece.start))).toBeLessThanOrEqual(1 / 60 + 1e-9);
      expect(Math.abs(c.duration - piece.duration)).toBeLessThanOrEqual(1 / 60 + 1e-9);
      expect(c[piece.kind === "text" ? "text" : piece.kind === "shape" ? "shape" : "colour"]).toBeDefined();
    });
  });

  it("scales title sizes with the shorter side", () => {
    const size = (p: Project) => {
      const r = apply_template(p, template("big-title"), 0);
      return clip(r.project, r.ids[0]).text!.style.size;
    };
    expect(size(sized(1080, 1920))).toBe(150);
    expect(size(sized(3840, 2160))).toBe(300);
    expect(size(sized(1280, 720))).toBe(100);
  });

  it("gives a project the template's format first, and leaves a project of that shape alone", () => {
    const landscape = sized(1920, 1080);
    const hook = apply_template(landscape, template("social-hook"), 0).project;
    expect(hook.settings).toMatchObject({ width: 1080, height: 1920, presetId: "tiktok", fps: { num: 30, den: 1 } });
    const portrait = sized(1080, 1920);
    const kept = apply_template(portrait, template("social-hook"), 0).project;
    expect(kept.settings).toEqual(portrait.settings);
  });

  it("adds blue markers at the template's times after the start", () => {
    const { project: p } = apply_template(sized(1080, 1920), template("social-steps"), 10);
    expect(p.markers.map((m) => [m.t, m.name, m.colour])).toEqual([
      [13, "Step 1", "blue"],
      [22, "Step 2", "blue"],
      [31, "Step 3", "blue"],
    ]);
  });

  it("names, places and animates the pieces", () => {
    const { project: p, ids } = apply_template(sized(1920, 1080), template("lower-third"), 0);
    const [bar, name, role] = clips_of(p, ids);
    expect(bar).toMatchObject({
      name: "Bar",
      shape: { kind: "roundRect", width: 23, height: 119, cornerRadius: 6, fill: { type: "solid", colour: "#38BDF8" } },
      transform: { x: -778, y: 324, opacity: 1 },
    });
    expect(name).toMatchObject({
      name: "Name",
      transform: { x: -490, y: 297 },
      text: {
        style: { size: 64, weight: 800, align: "left" },
        animIn: "slide-right",
        animOut: "fade",
        animInDuration: 0.4,
        animOutDuration: 0.4,
      },
    });
    expect(role.text!.style.colour).toBe("#C4C8CF");
    const hook = apply_template(sized(1080, 1920), template("social-hook"), 0);
    const [first] = clips_of(hook.project, hook.ids);
    // A piece without a name takes its text's first 24 characters; this one has a name.
    expect(first.name).toBe("Hook");
    const quote = apply_template(sized(1920, 1080), template("social-square-quote"), 0);
    const [cardClip, words] = clips_of(quote.project, quote.ids);
    expect(words.name).toBe("“Make the thing you wish");
    expect(cardClip.transform.opacity).toBe(0.82);
    const countdown = apply_template(sized(1920, 1080), template("countdown"), 0);
    const [three, , one] = clips_of(countdown.project, countdown.ids);
    expect(three.text).toMatchObject({ animIn: "pop", animOut: "none", animInDuration: 0.4, animOutDuration: 0 });
    expect(one.text).toMatchObject({ animOut: "fade", animOutDuration: 0.4, style: { colour: "#FFC233" } });
    const intro = apply_template(sized(1920, 1080), template("intro-bold"), 0);
    expect(clip(intro.project, intro.ids[0])).toMatchObject({ name: "Background", colour: "#0A0B0D" });
  });

  it("takes the shadow away only where the template says so", () => {
    const { project: p, ids } = apply_template(sized(1920, 1080), template("outro-thanks"), 0);
    const titles = clips_of(p, ids).filter((c) => c.text);
    expect(titles.map((c) => [c.text!.text, c.text!.style.shadow !== undefined])).toEqual([
      ["Thanks for watching", true],
      ["Follow for more", false],
    ]);
    expect(titles[1].text!.style).not.toHaveProperty("shadow");
  });

  it("fails whole, leaving the project as it was", () => {
    const before = project();
    const text = JSON.stringify(before);
    expect(() => apply_template(before, template("social-steps"), Number.NaN)).toThrow(EditError);
    expect(JSON.stringify(before)).toBe(text);
  });
});

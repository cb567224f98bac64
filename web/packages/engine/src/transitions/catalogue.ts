// The transitions catalogue: ffmpeg's "xfade" transitions under names of our own, then the
// gl-transitions collection, whose frames the preview renderer draws for the export.
import type { EffectParams } from "../project/types";
import { set_own } from "../util/json";
import { gl_collection } from "./gl_collection";
import { gl_names } from "./gl_names";
import type { GlCollectionEntry, GlslType } from "./gl_types";
import type { BuiltinCategory, GlTransitionDef, TransitionDef, TransitionParam } from "./types";
import { xfade_text } from "./xfade";

/** Built-ins in catalogue order: category, id, name, ffmpeg "xfade" transition. */
const BUILTINS: readonly (readonly [BuiltinCategory, string, string, string])[] = [
  ["dissolve", "cross-dissolve", "Cross dissolve", "fade"],
  ["dissolve", "fade-black", "Fade through black", "fadeblack"],
  ["dissolve", "fade-white", "Fade through white", "fadewhite"],
  ["dissolve", "fade-grey", "Fade through grey", "fadegrays"],
  ["dissolve", "fade-fast", "Quick fade", "fadefast"],
  ["dissolve", "fade-slow", "Slow fade", "fadeslow"],
  ["dissolve", "dissolve", "Dissolve", "dissolve"],
  ["dissolve", "colour-distance", "Colour distance", "distance"],
  ["wipe", "wipe-left", "Wipe left", "wipeleft"],
  ["wipe", "wipe-right", "Wipe right", "wiperight"],
  ["wipe", "wipe-up", "Wipe up", "wipeup"],
  ["wipe", "wipe-down", "Wipe down", "wipedown"],
  ["wipe", "wipe-top-left", "Wipe from top left", "wipetl"],
  ["wipe", "wipe-top-right", "Wipe from top right", "wipetr"],
  ["wipe", "wipe-bottom-left", "Wipe from bottom left", "wipebl"],
  ["wipe", "wipe-bottom-right", "Wipe from bottom right", "wipebr"],
  ["wipe", "smooth-left", "Soft wipe left", "smoothleft"],
  ["wipe", "smooth-right", "Soft wipe right", "smoothright"],
  ["wipe", "smooth-up", "Soft wipe up", "smoothup"],
  ["wipe", "smooth-down", "Soft wipe down", "smoothdown"],
  ["wipe", "diag-top-left", "Diagonal from top left", "diagtl"],
  ["wipe", "diag-top-right", "Diagonal from top right", "diagtr"],
  ["wipe", "diag-bottom-left", "Diagonal from bottom left", "diagbl"],
  ["wipe", "diag-bottom-right", "Diagonal from bottom right", "diagbr"],
  ["wipe", "radial", "Clock wipe", "radial"],
  ["slide", "slide-left", "Slide left", "slideleft"],
  ["slide", "slide-right", "Slide right", "slideright"],
  ["slide", "slide-up", "Slide up", "slideup"],
  ["slide", "slide-down", "Slide down", "slidedown"],
  ["slide", "cover-left", "Cover from the right", "coverleft"],
  ["slide", "cover-right", "Cover from the left", "coverright"],
  ["slide", "cover-up", "Cover from below", "coverup"],
  ["slide", "cover-down", "Cover from above", "coverdown"],
  ["slide", "reveal-left", "Reveal to the left", "revealleft"],
  ["slide", "reveal-right", "Reveal to the right", "revealright"],
  ["slide", "reveal-up", "Reveal upwards", "revealup"],
  ["slide", "reveal-down", "Reveal downwards", "revealdown"],
  ["slide", "squeeze-horizontal", "Squeeze across", "squeezeh"],
  ["slide", "squeeze-vertical", "Squeeze down", "squeezev"],
  ["shape", "circle-open", "Circle open", "circleopen"],
  ["shape", "circle-close", "Circle close", "circleclose"],
  ["shape", "circle-crop", "Circle through black", "circlecrop"],
  ["shape", "rect-crop", "Box through black", "rectcrop"],
  ["shape", "vert-open", "Open from the middle", "vertopen"],
  ["shape", "vert-close", "Close to the middle", "vertclose"],
  ["shape", "horz-open", "Open across the middle", "horzopen"],
  ["shape", "horz-close", "Close across the middle", "horzclose"],
  ["shape", "slice-left", "Slices to the left", "hlslice"],
  ["shape", "slice-right", "Slices to the right", "hrslice"],
  ["shape", "slice-up", "Slices upwards", "vuslice"],
  ["shape", "slice-down", "Slices downwards", "vdslice"],
  ["shape", "wind-left", "Wind to the left", "hlwind"],
  ["shape", "wind-right", "Wind to the right", "hrwind"],
  ["shape", "wind-up", "Wind upwards", "vuwind"],
  ["shape", "wind-down", "Wind downwards", "vdwind"],
  ["zoom", "zoom-in", "Zoom in", "zoomin"],
  ["blur", "blur", "Blur", "hblur"],
  ["blur", "pixelate", "Pixelate", "pixelize"],
];

/** "gl-" + the collection's name in lower case, words joined by "-" (`Drop_Zone_Flicker` → `gl-drop-zone-flicker`). */
export function gl_transition_id(source: string): string {
  return (
    "gl-" +
    source
      .replace(/([a-z0-9])([A-Z])/g, "$1-$2")
      .replace(/_/g, "-")
      .toLowerCase()
  );
}

/** A uniform's name as words: "pixelSize" reads "Pixel size", "n_noise_pixels" "N noise pixels". */
function param_label(key: string): string {
  const words = key
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .replace(/_/g, " ")
    .trim()
    .toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The control of one uniform, with a range made from its default. */
function transition_param(key: string, type: GlslType, def: number | boolean | number[]): TransitionParam {
  const integer = type === "int" || type === "ivec2";
  if (type === "bool") return { key, name: param_label(key), type: "boolean", default: def };
  if (Array.isArray(def)) {
    const colour = (type === "vec3" || type === "vec4") && /col|clr/i.test(key);
    return { key, name: param_label(key), type: colour ? "rgba" : "vector", size: def.length, integer, default: [...def] };
  }
  const d = def as number;
  const max = integer ? (d === 0 ? 1 : 3 * Math.abs(d)) : d >= 0 && d <= 1 ? 1 : Math.ceil(3 * Math.abs(d));
  const min = d < 0 ? -max : 0;
  return { key, name: param_label(key), type: "number", integer, default: d, min, max, step: integer ? 1 : (max - min) / 100 };
}

function gl_definition(entry: GlCollectionEntry): GlTransitionDef {
  const id = gl_transition_id(entry.source);
  const named = gl_names[entry.source];
  if (!named) throw new Error("The transition " + entry.source + " has no name in this catalogue.");
  const [category, name] = named;
  const uniforms: Record<string, GlslType> = {};
  for (const [key, type] of entry.uniforms) set_own(uniforms, key, type);
  return {
    id,
    name,
    category,
    params: entry.uniforms.map(([key, type]) => transition_param(key, type, entry.defaults[key])),
    thumbnail: category + ":" + id,
    preview: "gl:" + id,
    export: { frames: true },
    source: entry.source,
    author: entry.author,
    licence: entry.licence,
    uniforms,
  };
}

/** The gl-transitions collection entries, in id order. */
export const gl_transitions: readonly GlTransitionDef[] = Object.freeze(
  gl_collection.map(gl_definition).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)),
);

/** The built-ins, then the collection: every transition in catalogue order. */
export const transitions: readonly TransitionDef[] = Object.freeze([
  ...BUILTINS.map(([category, id, name, xfade]): TransitionDef => ({
    id,
    name,
    category,
    params: [],
    thumbnail: category + ":" + id,
    preview: "xfade:" + xfade,
    export: { xfade },
  })),
  ...gl_transitions,
]);

const by_id = new Map(transitions.map((t) => [t.id, t]));

/** The catalogue entry of an id, or undefined. */
export function transition_definition(id: string): TransitionDef | undefined {
  return by_id.get(id);
}

/** The ffmpeg "xfade" transition name of a built-in; undefined for any other id. */
export function xfade_name(id: string): string | undefined {
  const def = by_id.get(id);
  return def && "xfade" in def.export ? def.export.xfade : undefined;
}

/** Whether the export draws the transition's frames with the preview renderer (the collection's entries). */
export function needs_drawn_frames(id: string): boolean {
  const def = by_id.get(id);
  return def !== undefined && "frames" in def.export;
}

/** Each parameter's given value, else its default, without range limits; {} for an unknown id. */
export function transition_params(id: string, values: Readonly<EffectParams> = {}): EffectParams {
  const out: EffectParams = {};
  for (const p of by_id.get(id)?.params ?? []) {
    const given = Object.prototype.hasOwnProperty.call(values, p.key) ? values[p.key] : undefined;
    set_own(out, p.key, given !== undefined ? given : Array.isArray(p.default) ? [...p.default] : p.default);
  }
  return out;
}

/**
 * The "xfade" filter of a built-in transition, "xfade=transition=…:duration=…:offset=…",
 * written so that this ffmpeg runs it; undefined for any other id.
 */
export function xfade_filter(id: string, duration: number, offset: number): string | undefined {
  const name = xfade_name(id);
  return name === undefined ? undefined : xfade_text(name, duration, offset);
}

// The editing sheets' rules without React: sequence size checks and wording, reframing a
// project to another shape, and the media management list.
import {
  change_project_format,
  format_presets,
  format_short_duration,
  frame_size_problem,
  FRAME_SIZE_MAX,
  FRAME_SIZE_MIN,
  type Asset,
  type Clip,
  type FrameRate,
  type Project,
  type Template,
  type Transform,
} from "@fennlow/engine";
import { currentProxy } from "@fennlow/preview";

// --- Templates ----------------------------------------------------------------------------------

/** Social and intro templates open a video; the others go where the playhead is. */
export function templateTime(template: Pick<Template, "category">, playhead: number): number {
  return template.category === "social" || template.category === "intro" ? 0 : playhead;
}

// --- Sequence settings --------------------------------------------------------------------------

export const SEQUENCE_RATES: readonly { value: string; rate: FrameRate; label: string }[] = [
  { value: "23.976", rate: { num: 24000, den: 1001 }, label: "23.976 fps" },
  { value: "24", rate: { num: 24, den: 1 }, label: "24 fps" },
  { value: "25", rate: { num: 25, den: 1 }, label: "25 fps" },
  { value: "29.97", rate: { num: 30000, den: 1001 }, label: "29.97 fps" },
  { value: "30", rate: { num: 30, den: 1 }, label: "30 fps" },
  { value: "50", rate: { num: 50, den: 1 }, label: "50 fps" },
  { value: "59.94", rate: { num: 60000, den: 1001 }, label: "59.94 fps" },
  { value: "60", rate: { num: 60, den: 1 }, label: "60 fps" },
];

/** The offered rate equal to a project's rate, or undefined for a rate the sheet does not list. */
export function rateValue(fps: FrameRate): string | undefined {
  return SEQUENCE_RATES.find((r) => r.rate.num * fps.den === fps.num * r.rate.den)?.value;
}

export const SIZE_MIN = FRAME_SIZE_MIN;
export const SIZE_MAX = FRAME_SIZE_MAX;

/** Why a typed size cannot be used, or null when it can. */
export const sizeProblem = frame_size_problem;

/** A typed size field as a whole number, or NaN when it is not one. */
export function readSize(text: string): number {
  const t = text.trim();
  return /^\d+$/.test(t) ? Number(t) : Number.NaN;
}

function gcd(a: number, b: number): number {
  while (b) [a, b] = [b, a % b];
  return a;
}

/** "16:9" when the reduced terms are small, else the ratio as a decimal ("2.37"). */
export function aspectText(width: number, height: number): string {
  if (!(width > 0) || !(height > 0) || !Number.isInteger(width) || !Number.isInteger(height)) return "";
  const d = gcd(width, height);
  const w = width / d;
  const h = height / d;
  return w <= 64 && h <= 64 ? `${w}:${h}` : (width / height).toFixed(2);
}

/** The format presets a size can be picked from (the "custom" entry is the sheet's own). */
export const SIZE_PRESETS = format_presets.filter((p) => p.id !== "custom");

/** The format preset of exactly that size, or "custom". */
export function formatOfSize(width: number, height: number): string {
  return SIZE_PRESETS.find((p) => p.width === width && p.height === height)?.id ?? "custom";
}

export interface SequenceChoice {
  width: number;
  height: number;
  rate: FrameRate;
  sampleRate: 44100 | 48000;
  background: string;
}

/**
 * The project with new sequence settings: a new size keeps the project's preset when the size
 * did not change, takes the matching format otherwise, and is "custom" for a size no format has.
 */
export function applySequence(project: Project, choice: SequenceChoice): Project {
  const s = project.settings;
  const problem = sizeProblem(choice.width, choice.height);
  if (problem) throw new Error(problem);
  if (!/^#[0-9a-fA-F]{6}$/.test(choice.background)) throw new Error("Pick a background colour.");
  const sameSize = s.width === choice.width && s.height === choice.height;
  const format = formatOfSize(choice.width, choice.height);
  const presetId = sameSize ? s.presetId : format;
  const sameRate = s.fps.num * choice.rate.den === choice.rate.num * s.fps.den;
  const background = choice.background.toUpperCase();
  if (sameSize && sameRate && s.sampleRate === choice.sampleRate && s.background.toUpperCase() === background) return project;
  const next = change_project_format(project, {
    width: choice.width,
    height: choice.height,
    presetId: format === "custom" ? "custom" : presetId,
    ...(sameRate ? {} : { fps: choice.rate }),
  });
  next.settings = { ...next.settings, sampleRate: choice.sampleRate, background };
  return next;
}

// --- Auto reframe -------------------------------------------------------------------------------

export interface ReframeTarget {
  id: "9:16" | "1:1" | "4:5" | "16:9";
  name: string;
  width: number;
  height: number;
  /** The export preset the reframed project is made for. */
  presetId: string;
}

export const REFRAME_TARGETS: readonly ReframeTarget[] = [
  { id: "9:16", name: "Vertical 9:16", width: 1080, height: 1920, presetId: "tiktok" },
  { id: "1:1", name: "Square 1:1", width: 1080, height: 1080, presetId: "ig-square" },
  { id: "4:5", name: "Portrait 4:5", width: 1080, height: 1350, presetId: "ig-portrait" },
  { id: "16:9", name: "Wide 16:9", width: 1920, height: 1080, presetId: "youtube-1080" },
];

/** Whether a target has the project's shape already (the sheet does not offer it). */
export function sameAspect(target: ReframeTarget, width: number, height: number): boolean {
  return target.width * height === target.height * width;
}

/** The target the sheet starts on: wide for a vertical project, else vertical. */
export function defaultReframe(width: number, height: number): ReframeTarget["id"] {
  return width * 16 === height * 9 ? "16:9" : "9:16";
}

export type ReframeFit = "fill" | "fit";

const scaleLane = (clip: Clip, lane: "x" | "y", k: number) => {
  const list = clip.keyframes[lane];
  if (list) clip.keyframes[lane] = list.map((kf) => ({ ...kf, v: Math.round(kf.v * k) }));
};

/**
 * The project in the target's shape: pictures and videos take the fit and sit in the middle;
 * titles, shapes and stickers keep their place in proportion and scale with the shorter side,
 * and so do caption styles. A project already of the target's size comes back unchanged.
 */
export function reframeProject(project: Project, target: ReframeTarget, fit: ReframeFit): Project {
  const { width: W, height: H } = project.settings;
  if (W === target.width && H === target.height) return project;
  const next = change_project_format(project, { width: target.width, height: target.height, presetId: target.presetId });
  const c = Math.min(target.width, target.height) / Math.min(W, H);
  const kx = target.width / W;
  const ky = target.height / H;
  const media = new Set(next.assets.filter((a) => a.kind === "video" || a.kind === "image").map((a) => a.id));
  for (const track of next.tracks) {
    for (const clip of track.clips) {
      const t: Transform = clip.transform;
      if (clip.assetId && media.has(clip.assetId)) {
        clip.transform = { ...t, fit, x: 0, y: 0 };
        // A keyframed move would pull the picture away from the middle again.
        delete clip.keyframes.x;
        delete clip.keyframes.y;
        continue;
      }
      if (!clip.text && !clip.shape && !clip.sticker) continue;
      clip.transform = { ...t, x: Math.round(t.x * kx), y: Math.round(t.y * ky) };
      scaleLane(clip, "x", kx);
      scaleLane(clip, "y", ky);
      if (clip.text) clip.text = { ...clip.text, style: { ...clip.text.style, size: Math.max(8, clip.text.style.size * c) } };
      if (clip.shape) clip.shape = { ...clip.shape, width: Math.round(clip.shape.width * c), height: Math.round(clip.shape.height * c) };
      if (clip.sticker) clip.sticker = { ...clip.sticker, size: Math.round(clip.sticker.size * c) };
    }
  }
  next.captions = next.captions.map((track) => ({ ...track, style: { ...track.style, size: Math.max(8, track.style.size * c) } }));
  return next;
}

// --- Media management ---------------------------------------------------------------------------

export type MediaFilter = "all" | "video" | "missing" | "unused";

export type MediaState = "missing" | "optimising" | "optimised" | "optimise" | "original";

export interface MediaRow {
  asset: Asset;
  details: string;
  used: boolean;
  missing: boolean;
  state: MediaState;
  /** The copy's progress while it is being made. */
  fraction?: number;
}

/** The ids of assets that a clip uses. */
export function usedAssets(project: Project): Set<string> {
  const used = new Set<string>();
  for (const track of project.tracks) for (const clip of track.clips) if (clip.assetId) used.add(clip.assetId);
  return used;
}

export function mediaRows(project: Project, missing: readonly string[], proxying: Readonly<Record<string, number>>): MediaRow[] {
  const used = usedAssets(project);
  const gone = new Set(missing);
  return project.assets.map((asset) => {
    const inUse = used.has(asset.id);
    const parts = [asset.kind === "image" ? "Photo" : format_short_duration(asset.duration)];
    if (asset.width && asset.height) parts.push(`${asset.width}×${asset.height}`);
    if (asset.codec) parts.push(asset.codec.toUpperCase());
    parts.push(inUse ? "In use" : "Not used");
    const isMissing = gone.has(asset.id);
    const fraction = proxying[asset.id];
    let state: MediaState = "original";
    if (isMissing) state = "missing";
    else if (fraction !== undefined) state = "optimising";
    // A copy of an older count is never played: making one is offered again.
    else if (asset.kind === "video") state = currentProxy(asset) ? "optimised" : "optimise";
    return { asset, details: parts.join(" · "), used: inUse, missing: isMissing, state, ...(fraction !== undefined ? { fraction } : {}) };
  });
}

export function filterRows(rows: readonly MediaRow[], filter: MediaFilter): MediaRow[] {
  switch (filter) {
    case "all":
      return [...rows];
    case "video":
      return rows.filter((r) => r.asset.kind === "video");
    case "missing":
      return rows.filter((r) => r.missing);
    case "unused":
      return rows.filter((r) => !r.used);
  }
}

/** The videos the "Optimise" button starts copies for: no copy yet, not missing, not running. */
export function toOptimise(rows: readonly MediaRow[]): Asset[] {
  return rows.filter((r) => r.state === "optimise").map((r) => r.asset);
}

// The export driver: carries an export from settings to file. It draws every title, shape,
// sticker, page-drawn transition and burned-in caption with the preview's own drawing code, stores the pictures in
// the native scratch folder, reads the grades' LUT files, compiles the job and starts it.
// It also keeps the stock-media credits: the list, the text saved beside an export and the
// closing credits card.
import {
  add_text,
  compile_export,
  fontsOfProject,
  fps_value,
  needs_drawn_frames,
  parse_cube_lut,
  project_duration,
  sticker_is_animated,
  type Clip,
  type Credit,
  type ExportOverlays,
  type ExportSettings,
  type Project,
  type SequenceHold,
} from "@fennlow/engine";
import {
  captionBox,
  drawCaption,
  drawShape,
  drawSticker,
  drawTitleClip,
  fontManager,
  StickerPictures,
  titleClipBox,
  titleFrameKey,
  titleIsAnimated,
  type DrawCanvas,
  type FrameBox,
  type LutStore,
} from "@fennlow/preview";
import { backend } from "../backend";
import { renderTransitionFrames } from "./drawn_transitions";
import { canvasPng, exportCanvas } from "./png";
import { exportStarted } from "./running";

export { isExporting } from "./running";

export { renderTransitionFrames, seekVideo } from "./drawn_transitions";

/** The native commands the driver uses; the page's backend client in the app, a fake in tests. */
export interface DriverBackend {
  exportTempDir(): Promise<string>;
  /** Deletes a scratch folder once its export is over; one a running export uses stays. */
  removeExportTempDir(dir: string): Promise<unknown>;
  writeOverlayPng(dir: string, name: string, bytes: Uint8Array): Promise<string>;
  readLut(path: string): Promise<string>;
  detectEncoders(): Promise<string[]>;
  detectFilters(): Promise<string[]>;
  startExport(jobId: string, job: unknown, tempDir?: string | null): Promise<string>;
  /** True when a running job received the cancel. */
  cancelJob(id: string): Promise<boolean>;
}

/** Loads the fonts a project uses; answers the families that failed. */
export type FontLoader = (project: Project) => Promise<string[]>;

const loadProjectFonts: FontLoader = async (project) => {
  let manager;
  try {
    manager = fontManager();
  } catch {
    return []; // no page around it (tools, tests): nothing to load into
  }
  return manager.ensureForProject(project);
};

/** The failure of an export the user cancelled, as the native side answers it. */
export function exportCancelled(): { code: string; message: string } {
  return { code: "cancelled", message: "Cancelled." };
}

function stopIfCancelled(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw exportCancelled();
}

// The generic families of CSS always draw with some face of the system.
const GENERIC_FAMILIES = new Set([
  "system-ui",
  "sans-serif",
  "serif",
  "monospace",
  "cursive",
  "fantasy",
  "ui-sans-serif",
  "ui-serif",
  "ui-monospace",
  "ui-rounded",
  "emoji",
  "math",
  "fangsong",
]);

/** The font families the export draws with: titles in range on visible tracks, burned-in captions. */
export function drawnFontFamilies(project: Project, settings: ExportSettings): string[] {
  const range = settings.range;
  const tracks = project.tracks
    .filter((t) => !t.hidden && t.kind !== "audio")
    .map((t) => ({ ...t, clips: t.clips.filter((c) => c.text !== undefined && inRange(c.start, c.start + c.duration, range)) }));
  const captions = settings.burnInCaptions
    ? project.captions.map((t) => ({ ...t, captions: t.captions.filter((c) => inRange(c.start, c.end, range)) }))
    : [];
  return [
    ...new Set(
      fontsOfProject({ tracks, captions })
        .filter((n) => n.text.trim() !== "")
        .map((n) => n.font),
    ),
  ];
}

/** "text" while pictures are drawn, "encode" once ffmpeg runs. */
export type ExportPhase = "text" | "encode";

/** Share of the whole progress that drawing takes; encoding takes the rest. */
export const DRAWING_SHARE = 0.08;

/** The whole export's fraction from a phase and that phase's own fraction. */
export function overallFraction(phase: ExportPhase, fraction: number): number {
  const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  return phase === "text" ? DRAWING_SHARE * f : DRAWING_SHARE + (1 - DRAWING_SHARE) * f;
}

/**
 * Exports the project; resolves with the path the file was written to (the native side may
 * have numbered the name when it was taken meanwhile). `options.signal` cancels it in any
 * phase: before the job is handed over nothing is started, afterwards the job is cancelled.
 */
export async function run_export(
  project: Project,
  settings: ExportSettings,
  output: string,
  jobId: string,
  onPhase: (phase: ExportPhase, fraction: number) => void,
  options: { creditsCard?: boolean; signal?: AbortSignal } = {},
  client: DriverBackend = backend as unknown as DriverBackend,
  fonts: FontLoader = loadProjectFonts,
): Promise<string> {
  const finished = exportStarted();
  const signal = options.signal;
  let dir: string | null = null;
  try {
    stopIfCancelled(signal);
    const p = options.creditsCard ? addCreditsCard(project) : project;
    dir = await client.exportTempDir();
    stopIfCancelled(signal);
    // The compiler needs the encoders and filters only after the drawing: asking now hides a
    // first listing (an ffmpeg run on the native side) behind the pictures.
    const detection = Promise.all([client.detectEncoders(), client.detectFilters().catch(() => [] as string[])]);
    detection.catch(() => undefined); // a drawing failure may come first; the listing's own is met below
    // A title drawn in a stand-in face would be a wrong picture in the file: a font that
    // could not be loaded stops the export instead.
    const failed = new Set(await fonts(p));
    stopIfCancelled(signal);
    const missing = drawnFontFamilies(p, settings).find((f) => failed.has(f) && !GENERIC_FAMILIES.has(f.toLowerCase()));
    if (missing !== undefined) throw new Error(missing + " couldn\u2019t be loaded.");
    const overlays = await renderOverlays(p, settings, dir, (f) => onPhase("text", f), client, undefined, undefined, signal);
    const [encoders, filters] = await detection;
    stopIfCancelled(signal);
    const job = compile_export(p, settings, overlays, { output, encoders, filters, tempDir: dir });
    onPhase("encode", 0);
    const started = client.startExport(jobId, job, dir);
    if (signal) cancelWhenAborted(signal, started, () => client.cancelJob("export:" + jobId));
    return await started;
  } finally {
    // The pictures go however the export ended: a run deletes its own folder, but an export
    // that failed, was cancelled or refused before its run leaves it to this.
    if (dir !== null) await client.removeExportTempDir(dir).catch(() => undefined);
    finished();
  }
}

/**
 * Cancels a started job when the signal fires. The job is registered only once the native
 * side has admitted it, so a cancel that finds nothing is sent again until the job answers.
 */
function cancelWhenAborted(signal: AbortSignal, started: Promise<unknown>, cancel: () => Promise<boolean>): void {
  let settled = false;
  started.then(
    () => (settled = true),
    () => (settled = true),
  );
  const keepCancelling = async () => {
    while (!settled) {
      if (await cancel().catch(() => false)) return;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  if (signal.aborted) void keepCancelling();
  else signal.addEventListener("abort", () => void keepCancelling(), { once: true });
}

const inRange = (start: number, end: number, range: ExportSettings["range"]) => !range || (end > range.start && start < range.end);

/**
 * The sticker as a bitmap at twice its drawn size: encoding a canvas that a vector picture
 * was drawn into can stall in the web view, a bitmap never does.
 */
async function stickerBitmap(picture: HTMLImageElement | ImageBitmap, size: number): Promise<HTMLImageElement | ImageBitmap> {
  if (!("naturalWidth" in picture)) return picture;
  const w = picture.naturalWidth || picture.width;
  const h = picture.naturalHeight || picture.height;
  if (!(w > 0 && h > 0)) return picture;
  const k = (2 * Math.max(1, size)) / Math.max(w, h);
  return createImageBitmap(picture, {
    resizeWidth: Math.max(1, Math.round(w * k)),
    resizeHeight: Math.max(1, Math.round(h * k)),
    resizeQuality: "high",
  });
}

/** Stores pictures with at most a few writes in flight; the first failure fails the next put or flush. */
export class FrameWriter {
  private readonly pending = new Set<Promise<void>>();
  private failure: { error: unknown } | null = null;

  constructor(
    private readonly store: (name: string, bytes: Uint8Array, shown: number) => Promise<unknown>,
    private readonly depth = 4,
  ) {}

  /** Stores a picture; `shown` is how many frames it stands for, for the progress. */
  async put(name: string, bytes: Uint8Array, shown = 1): Promise<void> {
    this.check();
    while (this.pending.size >= this.depth) {
      await Promise.race(this.pending);
      this.check();
    }
    const job: Promise<void> = this.store(name, bytes, shown).then(
      () => undefined,
      (error: unknown) => {
        this.failure ??= { error };
      },
    );
    const tracked = job.finally(() => this.pending.delete(tracked));
    this.pending.add(tracked);
  }

  async flush(): Promise<void> {
    await Promise.all(this.pending);
    this.check();
  }

  private check(): void {
    if (this.failure) throw this.failure.error;
  }
}

const five = (i: number) => String(i).padStart(5, "0");

/** Draws the pictures the compiler needs into the scratch folder and reads the LUT files. */
export async function renderOverlays(
  project: Project,
  settings: ExportSettings,
  dir: string,
  onProgress: (fraction: number) => void,
  client: DriverBackend = backend as unknown as DriverBackend,
  stickers: StickerPictures = new StickerPictures(),
  draw: typeof renderTransitionFrames = renderTransitionFrames,
  signal?: AbortSignal,
): Promise<ExportOverlays> {
  const fps = fps_value(settings.fps);
  const W = settings.width;
  const H = settings.height;
  const pw = project.settings.width;
  const range = settings.range;
  const overlays: ExportOverlays = { text: {}, captions: {}, drawn: {}, transitions: {}, luts: {} };

  const visible = project.tracks
    .filter((t) => !t.hidden && t.kind !== "audio")
    .flatMap((t) => t.clips.filter((c) => inRange(c.start, c.start + c.duration, range)));
  const titles = visible.filter((c) => c.text !== undefined);
  const drawn = visible.filter((c) => c.text === undefined && (c.shape !== undefined || c.sticker !== undefined));
  const captions = settings.burnInCaptions
    ? project.captions.flatMap((track) =>
        track.captions.filter((c) => inRange(c.start, c.end, range)).map((caption) => ({ track, caption })),
      )
    : [];
  const main = project.tracks.find((t) => t.main && !t.hidden);
  const blends = (main?.clips ?? []).filter(
    (c, i) =>
      i > 0 &&
      c.transitionIn !== undefined &&
      needs_drawn_frames(c.transitionIn.kind) &&
      inRange(c.start - c.transitionIn.duration / 2, c.start + c.transitionIn.duration / 2, range),
  );
  const blendFrames = (c: Clip) => Math.max(1, Math.round(c.transitionIn!.duration * fps));

  // Every graded clip's LUT, in range or not: the compiler reads them by path, and the drawn
  // transitions grade with them.
  for (const track of project.tracks) {
    for (const clip of track.clips) {
      const lut = clip.grade?.lut;
      if (lut?.kind === "file" && !(lut.path in overlays.luts)) overlays.luts[lut.path] = await client.readLut(lut.path);
    }
  }
  const titleFrames = (c: Clip) => (titleIsAnimated(c) ? Math.max(1, Math.ceil(c.duration * fps)) : 1);
  const drawnFrames = (c: Clip) => (c.sticker && sticker_is_animated(c.sticker) ? Math.max(1, Math.round(fps)) : 1);
  const total =
    titles.reduce((n, c) => n + titleFrames(c), 0) +
    drawn.reduce((n, c) => n + drawnFrames(c), 0) +
    captions.length +
    blends.reduce((n, c) => n + blendFrames(c), 0);
  let written = 0;
  const wrote = (frames = 1) => {
    written += frames;
    onProgress(written / Math.max(1, total));
  };
  // Made on first use: a project with nothing drawn needs no canvas.
  let made: DrawCanvas | null = null;
  const canvas = () => (made ??= exportCanvas(W, H));
  // Every picture checks for a cancel before it is stored.
  const store = (name: string, bytes: Uint8Array): Promise<string> => {
    stopIfCancelled(signal);
    return client.writeOverlayPng(dir, name, bytes);
  };
  const write = async (picture: DrawCanvas, name: string): Promise<string> => {
    const path = await store(name, await canvasPng(picture));
    wrote();
    return path;
  };
  // Frames of a sequence go out a few at a time, so the next one is drawn while the last is stored.
  const frames = new FrameWriter((name, bytes, shown) => store(name, bytes).then(() => wrote(shown)));

  // A title's pictures cover only the part of the frame it can touch: encoding the whole
  // frame's transparent pixels cost several times the title itself.
  const titleBox = (clip: Clip): FrameBox | undefined => {
    const times = Array.from({ length: titleFrames(clip) }, (_, i) => i / fps);
    const box = titleClipBox(clip, titleIsAnimated(clip) ? times : [0], W, H, pw);
    return box && (box.w < W || box.h < H) ? box : undefined;
  };
  for (const clip of titles) {
    const n = titleFrames(clip);
    const box = titleBox(clip);
    const placed = box ? { box } : {};
    if (titleIsAnimated(clip)) {
      // A run of equal frames (a title's still middle) is drawn once and written as its first
      // and last frame, the first held for the frames between.
      const holds: SequenceHold[] = [];
      // An exit usually mirrors the entrance: its frames are pictures already encoded.
      const encoded = new Map<string, Uint8Array>();
      let file = 0;
      const put = (bytes: Uint8Array, shown: number) => frames.put(clip.id + "__" + five(file++) + ".png", bytes, shown);
      for (let i = 0; i < n;) {
        const key = titleFrameKey(clip, i / fps, W, pw);
        let end = i + 1;
        while (end < n && titleFrameKey(clip, end / fps, W, pw) === key) end++;
        const run = end - i;
        let bytes = encoded.get(key);
        if (bytes === undefined) encoded.set(key, (bytes = await canvasPng(drawTitleClip(clip, i / fps, W, H, pw, canvas(), box))));
        if (run >= 3) holds.push({ file, extra: run - 2 });
        await put(bytes, run >= 3 ? run - 1 : 1);
        if (run >= 2) await put(bytes, 1);
        i = end;
      }
      await frames.flush();
      overlays.text[clip.id] = {
        kind: "sequence",
        pattern: dir + "/" + clip.id + "/%05d.png",
        frames: n,
        ...(holds.length > 0 ? { holds } : {}),
        ...placed,
      };
    } else {
      overlays.text[clip.id] = {
        kind: "still",
        path: await write(drawTitleClip(clip, 0, W, H, pw, canvas(), box), clip.id + ".png"),
        ...placed,
      };
    }
  }
  for (const clip of drawn) {
    if (clip.sticker) {
      const picture = await stickerBitmap(await stickers.ready(clip.sticker), (clip.sticker.size * W) / pw);
      if (sticker_is_animated(clip.sticker)) {
        const n = drawnFrames(clip);
        for (let i = 0; i < n; i++)
          await frames.put(clip.id + "__" + five(i) + ".png", await canvasPng(drawSticker(clip, i / fps, W, H, pw, picture, canvas())));
        await frames.flush();
        overlays.drawn[clip.id] = { kind: "sequence", pattern: dir + "/" + clip.id + "/%05d.png", frames: n, loop: true };
      } else {
        overlays.drawn[clip.id] = { kind: "still", path: await write(drawSticker(clip, 0, W, H, pw, picture, canvas()), clip.id + ".png") };
      }
    } else {
      overlays.drawn[clip.id] = { kind: "still", path: await write(drawShape(clip, W, H, pw, canvas()), clip.id + ".png") };
    }
  }
  if (blends.length > 0) {
    const parsed: LutStore = new Map();
    for (const [path, text] of Object.entries(overlays.luts)) parsed.set(path, parse_cube_lut(text));
    for (const clip of blends) {
      const result = await draw(project, settings, clip.id, (i, png) => frames.put("tr-" + clip.id + "__" + five(i) + ".png", png), parsed);
      await frames.flush();
      overlays.transitions[clip.id] = { pattern: dir + "/tr-" + clip.id + "/%05d.png", frames: result.frames };
    }
  }
  for (const { track, caption } of captions) {
    const box = captionBox(track, caption, W, H, pw);
    const part = box.w < W || box.h < H ? box : undefined;
    overlays.captions[caption.id] = await write(drawCaption(track, caption, W, H, pw, canvas(), part), "cap-" + caption.id + ".png");
    if (part) (overlays.captionBoxes ??= {})[caption.id] = part;
  }
  return overlays;
}

// ---------------------------------------------------------------------------------------------
// Stock-media credits.

/** The credited assets some clip uses, by first use on the timeline; one per stock item. */
export function stockCredits(project: Project): { assetId: string; credit: Credit }[] {
  const first = new Map<string, number>();
  for (const track of project.tracks) {
    for (const clip of track.clips) {
      if (clip.assetId === undefined) continue;
      const at = first.get(clip.assetId);
      if (at === undefined || clip.start < at) first.set(clip.assetId, clip.start);
    }
  }
  const used = project.assets
    .filter((a) => a.credit && first.has(a.id))
    .map((a) => ({ assetId: a.id, credit: a.credit!, at: first.get(a.id)! }))
    .sort((a, b) => a.at - b.at);
  const seen = new Set<string>();
  const out: { assetId: string; credit: Credit }[] = [];
  for (const u of used) {
    const key = u.credit.provider + "\u0000" + u.credit.itemId;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ assetId: u.assetId, credit: u.credit });
  }
  return out;
}

/** The credits saved beside an export: one line per stock item. */
export function creditsText(project: Project): string {
  return stockCredits(project)
    .map(({ credit }) => {
      let line = credit.attribution + " " + credit.licence + (credit.licenceUrl ? " (" + credit.licenceUrl + ")" : "") + ".";
      if (credit.sourceUrl) line += " " + credit.sourceUrl;
      return line.replaceAll("..", ".").trim();
    })
    .join("\n");
}

/** The assets whose stock licence does not allow commercial use. */
export function nonCommercialAssets(project: Project): string[] {
  return stockCredits(project)
    .filter((c) => !c.credit.commercial)
    .map((c) => c.assetId);
}

/** The project with a closing "Credits" card naming the stock media; unchanged without any. */
export function addCreditsCard(project: Project, seconds = 4): Project {
  const names = stockCredits(project).map((c) => c.credit.attribution);
  if (names.length === 0) return project;
  const lines = ["Credits", "", ...names.slice(0, 12)];
  if (names.length > 12) lines.push("and " + (names.length - 12) + " more");
  const h = project.settings.height;
  return add_text(project, {
    at: project_duration(project),
    duration: seconds,
    text: lines.join("\n"),
    style: { size: Math.round(h / (names.length > 6 ? 34 : 24)), weight: 500, align: "centre", lineHeight: 1.35, colour: "#FFFFFF" },
  });
}

import { describe, expect, it } from "vitest";
import { add_assets, append_clip, connect_clip, new_project, type Asset, type ExportSettings, type Project } from "@fennlow/engine";
import { createMethods, METHOD_NAMES, NO_PROJECT, runMethod, type EditorPort } from "../src/assistant/methods";

const video = (id: string, beats?: Asset["beats"]): Asset => ({
  id,
  kind: beats ? "audio" : "video",
  name: `${id}.mp4`,
  path: `/media/${id}.mp4`,
  hash: id.padEnd(64, "0"),
  size: 1000,
  duration: 10,
  hasAudio: true,
  width: beats ? undefined : 1920,
  height: beats ? undefined : 1080,
  ...(beats ? { beats } : {}),
});

/** A stand-in editor: one project with two clips, an undo list, and an export the test drives. */
function standIn(options: { screen?: string; project?: Project | null; imported?: { ids: string[]; failure: string | null } } = {}) {
  let project: Project | null =
    options.project === undefined
      ? append_clip(append_clip(add_assets(new_project({ name: "Trip" }), [video("a"), video("b")]), "a", { id: "c1" }), "b", { id: "c2" })
      : options.project;
  const steps: string[] = [];
  const progress: ((id: string, f: number) => void)[] = [];
  let finishExport: ((path: string) => void) | null = null;
  let failExport: ((e: unknown) => void) | null = null;
  let drawn: ((f: number) => void) | null = null;
  const created: unknown[] = [];
  const cancelled: string[] = [];
  const port: EditorPort = {
    screen: () => options.screen ?? "editor",
    workspace: () => "dadurid",
    project: () => project,
    path: () => "/p/Trip.fennlow",
    apply: (next, label) => {
      project = next;
      steps.push(label);
    },
    recentProjects: async () => [{ name: "Trip", path: "/p/Trip.fennlow", modified: "2026-01-01", thumb: "x" } as never],
    createProject: async (request) => {
      created.push(request);
      project = new_project({ name: request.name, width: request.width, height: request.height });
      return null;
    },
    openProjectFile: async () => null,
    saveProject: async () => null,
    importMedia: async () => options.imported ?? { ids: ["a"], failure: null },
    detectBeats: async () => ({ bpm: 120, beats: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5], downbeats: [0, 2], confidence: 1, loudness: -14 }),
    exportPreset: () => "youtube-1080",
    runExport: (_p: Project, _s: ExportSettings, _o: string, _id: string, onDrawn: (f: number) => void) =>
      new Promise<string>((ok, fail) => {
        drawn = onDrawn;
        finishExport = ok;
        failExport = fail;
      }),
    onExportProgress: (h) => {
      progress.push(h);
      return () => progress.splice(progress.indexOf(h), 1);
    },
    cancelJob: async (id) => {
      cancelled.push(id);
      return true;
    },
    now: () => 1234,
  };
  const methods = createMethods(port);
  const call = (method: string, params: unknown = {}) => runMethod(methods, method, params);
  return {
    call,
    steps,
    created,
    cancelled,
    project: () => project!,
    export: {
      drawn: (f: number) => drawn!(f),
      progress: (id: string, f: number) => progress.forEach((h) => h(id, f)),
      finish: (p: string) => finishExport!(p),
      fail: (e: unknown) => failExport!(e),
      listeners: () => progress.length,
    },
  };
}

describe("control methods", () => {
  it("answers an import where no file went in with the sentence shown, and lists what did go in", async () => {
    const none = await standIn({ imported: { ids: [], failure: "That file doesn't look like media Fennlow can use." } }).call(
      "media.import",
      { paths: ["/in/x.txt.mp4"] },
    );
    expect(none).toEqual({ ok: false, error: "That file doesn't look like media Fennlow can use." });
    const some = await standIn({ imported: { ids: ["a"], failure: "2 files couldn't be added." } }).call("media.import", {
      paths: ["/in/a.mp4", "/in/b.mp4", "/in/c.mp4"],
    });
    expect(some).toEqual({ ok: true, result: [{ id: "a", name: "a.mp4", kind: "video", duration: 10 }] });
  });

  it("answers an unknown method with the list of the 27 it knows, in order", async () => {
    const { call } = standIn();
    expect(METHOD_NAMES).toHaveLength(27);
    const answer = await call("clip.delete");
    expect(answer).toEqual({
      ok: false,
      error:
        "Fennlow has no clip.delete. Known: app.status, catalogue.list, project.list, project.new, project.open, project.save, project.summary, media.import, media.list, timeline.add, timeline.split, timeline.trim, timeline.move, timeline.delete, clip.update, clip.effect, clip.audioEffect, clip.look, clip.transition, text.add, shape.add, sticker.add, captions.add, beats.cut, export.start, export.status, export.cancel.",
    });
    // A name of the object's own prototype is no method either.
    expect((await call("constructor")).ok).toBe(false);
  });

  it("needs an open project on the editor screen for every editing method", async () => {
    for (const options of [{ screen: "home" }, { project: null }]) {
      const { call, steps } = standIn(options);
      for (const [method, params] of [
        ["project.summary", {}],
        ["timeline.split", { at: 1 }],
        ["text.add", { text: "Hi" }],
        ["export.start", { output: "/x.mp4" }],
      ] as const) {
        expect(await call(method, params)).toEqual({ ok: false, error: NO_PROJECT });
      }
      expect(steps).toEqual([]);
    }
    const home = await standIn({ screen: "home" }).call("app.status");
    expect(home).toEqual({ ok: true, result: { screen: "home", workspace: "dadurid", project: null } });
  });

  it("reads numbers from numbers or texts and names what is missing", async () => {
    const cases: [string, unknown, unknown][] = [
      ["timeline.split", {}, { ok: false, error: "at must be a number." }],
      ["timeline.split", { at: "soon" }, { ok: false, error: "at must be a number." }],
      ["timeline.trim", {}, { ok: false, error: "Say which clip (clipId)." }],
      ["timeline.move", { delta: 1 }, { ok: false, error: "Say which clips (clipIds)." }],
      // One text is no list: it is not taken for a clip id that is then not found.
      ["timeline.delete", { clipIds: "not-an-array" }, { ok: false, error: "clipIds must be a list of clip ids." }],
      ["timeline.move", { clipIds: [1], delta: 1 }, { ok: false, error: "clipIds must be a list of clip ids." }],
      ["timeline.split", { at: 1, clipIds: "c1" }, { ok: false, error: "clipIds must be a list of clip ids." }],
      ["text.add", { text: "" }, { ok: false, error: "Say the text." }],
      [
        "catalogue.list",
        { kind: "fonts" },
        { ok: false, error: "Ask for effects, transitions, looks, audioEffects, presets, formats, shapes or stickerSets." },
      ],
      ["timeline.add", { assetId: "a", mode: "glue" }, { ok: false, error: "mode is append, insert, overwrite or connect." }],
      ["clip.look", { look: "nope", clipId: "c1" }, { ok: false, error: "There is no look called nope. Ask catalogue.list for looks." }],
      ["captions.add", { captions: [] }, { ok: false, error: "There were no captions to add." }],
      ["captions.add", {}, { ok: false, error: "Say srt text or a captions list." }],
      ["export.status", { jobId: "ai-1" }, { ok: false, error: "There is no export with that id." }],
      [
        "export.start",
        { preset: "nope", output: "/x.mp4" },
        { ok: false, error: "There is no export preset called nope. Ask catalogue.list for presets." },
      ],
      // The file type and codecs are checked against the catalogue whether an output is given or not.
      ["export.start", { output: "/x.mp4", container: "exe" }, { ok: false, error: "There is no file type called exe." }],
      ["export.start", { output: "/x.mp4", settings: { container: "exe" } }, { ok: false, error: "That file type is not supported." }],
      [
        "export.start",
        { output: "/x.mp4", settings: { videoCodec: "xvid" } },
        { ok: false, error: "MP4 takes H.264, HEVC or AV1 with AAC, MP3, ALAC or FLAC sound." },
      ],
      ["export.start", { output: "/x.webm", container: "webm" }, { ok: false, error: "WebM takes VP9 or AV1 with Opus sound." }],
    ];
    for (const [method, params, expected] of cases) {
      const s = standIn();
      expect(await s.call(method, params), method + " " + JSON.stringify(params)).toEqual(expected);
      expect(s.steps).toEqual([]);
    }
  });

  it("splits at a time given as text, as one undo step that answers the tracks", async () => {
    const s = standIn();
    const answer = await s.call("timeline.split", { at: "2.5" });
    expect(answer.ok).toBe(true);
    expect(s.steps).toEqual(["Split"]);
    const main = s.project().tracks.find((t) => t.main)!;
    expect(main.clips.map((c) => [c.start, c.duration])).toEqual([
      [0, 2.5],
      [2.5, 7.5],
      [10, 10],
    ]);
    if (answer.ok) expect((answer.result as { clips: unknown[] }[]).some((t) => t.clips.length === 3)).toBe(true);
  });

  it("clamps a look's strength and defaults it", async () => {
    const s = standIn();
    const look = (await import("@fennlow/engine")).looks[0].id;
    await s.call("clip.look", { look, clipId: "c1", strength: 3 });
    await s.call("clip.look", { look, clipId: "c2" });
    const [c1, c2] = s.project().tracks.find((t) => t.main)!.clips;
    expect(c1.grade?.lut).toEqual({ kind: "look", id: look, strength: 1 });
    expect(c2.grade?.lut).toEqual({ kind: "look", id: look, strength: 0.8 });
    expect(s.steps).toEqual(["Look", "Look"]);
  });

  it("answers the new clips of a title, and null for a method that returns nothing", async () => {
    const s = standIn();
    const answer = await s.call("text.add", { at: 1, text: "Hello" });
    expect(answer.ok && (answer.result as { kind: string; text: string; start: number }[])).toMatchObject([
      { kind: "text", text: "Hello", start: 1 },
    ]);
    expect(await s.call("project.save", {})).toEqual({ ok: true, result: { path: "/p/Trip.fennlow" } });
  });

  it("makes a project from a known format, ignoring a width and height beside it", async () => {
    const s = standIn({ project: null, screen: "editor" });
    const { format_presets } = await import("@fennlow/engine");
    const format = format_presets.find((f) => f.width !== 1920)!;
    const answer = await s.call("project.new", { format: format.id, width: 10, height: 10, name: "  Reel  " });
    expect(s.created).toEqual([{ name: "Reel", width: format.width, height: format.height, presetId: undefined }]);
    expect(answer.ok && (answer.result as { format: { width: number } }).format.width).toBe(format.width);
    await s.call("project.new", {});
    expect(s.created[1]).toEqual({ name: "Untitled", width: 1920, height: 1080, presetId: undefined });
  });

  it("cuts to the beat, finding the beat first when the music has none", async () => {
    let p = add_assets(new_project({ name: "Beat" }), [video("v"), video("song", undefined)]);
    p = {
      ...p,
      assets: p.assets.map((a) => (a.id === "song" ? { ...a, kind: "audio" as const, width: undefined, height: undefined } : a)),
    };
    p = append_clip(p, "v", { id: "clip_v" });
    p = connect_clip(p, { assetId: "song", at: 0, kind: "audio", id: "music" });
    const s = standIn({ project: p });
    const answer = await s.call("beats.cut", { musicClipId: "music", every: 3 });
    expect(answer.ok).toBe(true);
    expect(s.steps).toEqual(["Find the beat", "Cut to the beat"]);
    expect(answer.ok && (answer.result as { bpm: number }).bpm).toBe(120);
    expect(s.project().assets.find((a) => a.id === "song")?.loudness).toBe(-14);
    expect(await s.call("beats.cut", { musicClipId: "clip_nope" })).toEqual({
      ok: false,
      error: "That music clip is not on the timeline.",
    });
  });

  it("runs an export in the background: drawing to 0.08, encoding on to 1, cancel ends it cancelled", async () => {
    const s = standIn();
    const started = await s.call("export.start", { output: "/out/a.mp4" });
    expect(started).toEqual({ ok: true, result: { jobId: "ai-1234", output: "/out/a.mp4", preset: "youtube-1080" } });
    const status = async () =>
      ((await s.call("export.status", { jobId: "ai-1234" })) as { result: { state: string; fraction: number } }).result;
    expect(await status()).toEqual({ state: "running", fraction: 0, output: "/out/a.mp4" });
    s.export.drawn(0.5);
    expect((await status()).fraction).toBe(0.04);
    s.export.progress("ai-1234", 0.5);
    s.export.progress("other", 0.9);
    expect((await status()).fraction).toBe(0.54);
    expect(await s.call("export.cancel", { jobId: "ai-1234" })).toEqual({ ok: true, result: { cancelled: true } });
    expect(s.cancelled).toEqual(["export:ai-1234"]);
    s.export.fail({ code: "cancelled", message: "Cancelled." });
    await new Promise((r) => setTimeout(r, 0));
    expect(await status()).toEqual({ state: "cancelled", fraction: 0, output: "/out/a.mp4", error: "Cancelled." });
    expect(s.export.listeners()).toBe(0);
  });

  it("ends a finished export done at 1 with the path written", async () => {
    const s = standIn();
    await s.call("export.start", { output: "/out/a.mp4", preset: "youtube-1080", settings: { fps: 30 } });
    s.export.finish("/out/a 2.mp4");
    await new Promise((r) => setTimeout(r, 0));
    expect((await s.call("export.status", { jobId: "ai-1234" })).ok && true).toBe(true);
    expect(await s.call("export.status", { jobId: "ai-1234" })).toEqual({
      ok: true,
      result: { state: "done", fraction: 1, output: "/out/a 2.mp4" },
    });
  });
});

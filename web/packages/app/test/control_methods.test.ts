import { describe, expect, it } from "vitest";
import {
  add_assets,
  add_text,
  append_clip,
  connect_clip,
  find_clip,
  looks,
  new_project,
  shape_kinds,
  transitions,
  type Asset,
  type ExportSettings,
  type Project,
} from "@fennlow/engine";
import { TOOLS } from "@fennlow/mcp/tools";
import { createMethods, METHOD_NAMES, NO_PROJECT, runMethod, UNCHANGED, type EditorPort } from "../src/assistant/methods";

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
function standIn(
  options: {
    screen?: string;
    project?: Project | null;
    imported?: { ids: string[]; failure: string | null };
    /** Jobs the native side runs (an earlier page's exports, say). */
    nativeJobs?: string[];
  } = {},
) {
  let project: Project | null =
    options.project === undefined
      ? append_clip(append_clip(add_assets(new_project({ name: "Trip" }), [video("a"), video("b")]), "a", { id: "c1" }), "b", { id: "c2" })
      : options.project;
  const steps: string[] = [];
  const progress: ((id: string, f: number) => void)[] = [];
  let finishExport: ((path: string) => void) | null = null;
  let failExport: ((e: unknown) => void) | null = null;
  let drawn: ((f: number) => void) | null = null;
  let exportSignal: AbortSignal | null = null;
  const created: unknown[] = [];
  const cancelled: string[] = [];
  const ran: ExportSettings[] = [];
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
    stickerIds: async (set) => (set === "twemoji" ? ["1f600", "2764"] : ["1f600"]),
    openProjectFile: async () => null,
    saveProject: async () => null,
    importMedia: async () => options.imported ?? { ids: ["a"], failure: null },
    detectBeats: async () => ({ bpm: 120, beats: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5], downbeats: [0, 2], confidence: 1, loudness: -14 }),
    exportPreset: () => "youtube-1080",
    // Like the real export, a cancel ends it in whatever phase it is.
    runExport: (_p: Project, settings: ExportSettings, _o: string, _id: string, onDrawn: (f: number) => void, signal: AbortSignal) =>
      new Promise<string>((ok, fail) => {
        ran.push(settings);
        drawn = onDrawn;
        finishExport = ok;
        failExport = fail;
        exportSignal = signal;
        signal.addEventListener("abort", () => fail({ code: "cancelled", message: "Cancelled." }));
      }),
    onExportProgress: (h) => {
      progress.push(h);
      return () => progress.splice(progress.indexOf(h), 1);
    },
    cancelJob: async (id) => {
      cancelled.push(id);
      return (options.nativeJobs ?? []).includes(id);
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
    /** The settings of each export that began. */
    ran,
    project: () => project!,
    export: {
      drawn: (f: number) => drawn!(f),
      progress: (id: string, f: number) => progress.forEach((h) => h(id, f)),
      finish: (p: string) => finishExport!(p),
      fail: (e: unknown) => failExport!(e),
      listeners: () => progress.length,
      signal: () => exportSignal!,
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
      [
        "export.start",
        { output: "/x.mp4", container: "exe" },
        { ok: false, error: "container is mp4, mov, mkv, webm, gif, m4a, wav, mp3, flac, aiff or mxf." },
      ],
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

  it("refuses what lies outside each argument's range, with a sentence, and changes nothing", async () => {
    const cases: [string, unknown, string][] = [
      [
        "sticker.add",
        { stickerId: "nope-nope-nope" },
        "There is no sticker called nope-nope-nope in Twemoji. Stickers are named by their emoji's code points, such as 1f600.",
      ],
      [
        "sticker.add",
        { stickerId: "2764", set: "fluent" },
        "There is no sticker called 2764 in Fluent Emoji. Stickers are named by their emoji's code points, such as 1f600.",
      ],
      ["sticker.add", { stickerId: "1f600", set: "nope" }, "There is no sticker set called nope. Ask catalogue.list for stickerSets."],
      ["sticker.add", { stickerId: "1f600", duration: 0 }, "duration must be more than 0 s and at most 86400 s."],
      ["timeline.trim", { clipId: "c1", start: 3, end: 2 }, "start must come before end."],
      ["timeline.trim", { clipId: "c1", start: 2, end: "2" }, "start must come before end."],
      ["text.add", { text: "Hi", duration: -1 }, "duration must be more than 0 s and at most 86400 s."],
      ["shape.add", { duration: 0 }, "duration must be more than 0 s and at most 86400 s."],
      ["export.start", { output: "/x.mp4", settings: { width: 1281 } }, "Use even numbers, so every video format can encode it."],
      [
        "export.start",
        { output: "/x.mp4", settings: { width: 1280, height: 719 } },
        "Use even numbers, so every video format can encode it.",
      ],
      ["export.start", { output: "/x.mp4", settings: { height: 0 } }, "The smallest size is 16 by 16."],
      ["export.start", { output: "/x.mp4", settings: { width: "wide" } }, "width must be a number."],
      ["export.cancel", { jobId: "nope" }, "There is no export with that id."],
    ];
    for (const [method, params, error] of cases) {
      const s = standIn();
      const before = s.project();
      expect(await s.call(method, params), method + " " + JSON.stringify(params)).toEqual({ ok: false, error });
      expect(s.steps).toEqual([]);
      expect(s.project()).toBe(before);
      expect(s.export.listeners()).toBe(0);
    }
  });

  it("refuses a new project of an unknown format or an unusable size before anything is made", async () => {
    const cases: [unknown, string][] = [
      [{ width: -640, height: 0 }, "The smallest size is 16 by 16."],
      [{ width: 0 }, "The smallest size is 16 by 16."],
      [{ height: 9000 }, "The largest size is 8192 on either side."],
      [{ width: 641, height: 360 }, "Use even numbers, so every video format can encode it."],
      [{ width: 640.5, height: 360 }, "Use even numbers, so every video format can encode it."],
      [{ width: "wide" }, "width must be a number."],
      [{ format: "no-such-format" }, "There is no project format called no-such-format. Ask catalogue.list for formats."],
      [
        { format: "no-such-format", width: 640, height: 360 },
        "There is no project format called no-such-format. Ask catalogue.list for formats.",
      ],
    ];
    for (const [params, error] of cases) {
      const s = standIn({ project: null });
      expect(await s.call("project.new", params), JSON.stringify(params)).toEqual({ ok: false, error });
      expect(s.created).toEqual([]);
    }
    const s = standIn({ project: null });
    expect((await s.call("project.new", { width: "640", height: 360 })).ok).toBe(true);
    expect(s.created).toEqual([{ name: "Untitled", width: 640, height: 360, presetId: undefined }]);
  });

  it("adds a sticker that its set has", async () => {
    const s = standIn();
    const answer = await s.call("sticker.add", { stickerId: "2764", at: 1 });
    expect(answer.ok).toBe(true);
    expect(s.steps).toEqual(["Add sticker"]);
    const sticker = s
      .project()
      .tracks.flatMap((t) => t.clips)
      .find((c) => c.sticker);
    expect(sticker?.sticker).toMatchObject({ set: "twemoji", id: "2764" });
    expect(await s.call("sticker.add", { stickerId: "1f600", set: "fluent" })).toMatchObject({ ok: true });
  });

  it("says what it did instead when it used another value than the one given", async () => {
    const look = (await import("@fennlow/engine")).looks[0].id;
    const cases: [string, unknown, string | undefined][] = [
      ["clip.look", { look, clipId: "c1", strength: 7 }, "strength goes from 0 to 1, so 1 was used."],
      ["clip.look", { look, clipId: "c1", strength: -2 }, "strength goes from 0 to 1, so 0 was used."],
      ["clip.look", { look, clipId: "c1", strength: 0.5 }, undefined],
      ["clip.look", { look, clipId: "c1" }, undefined],
    ];
    for (const [method, params, note] of cases) {
      const answer = await standIn().call(method, params);
      expect(answer.ok, JSON.stringify(params)).toBe(true);
      expect("note" in answer ? answer.note : undefined, JSON.stringify(params)).toBe(note);
    }
    let p = add_assets(new_project({ name: "Beat" }), [video("v"), video("song", undefined)]);
    p = append_clip(p, "v", { id: "clip_v" });
    p = connect_clip(p, { assetId: "song", at: 0, kind: "audio", id: "music" });
    for (const [every, note] of [
      [3, "every is 1, 2 or 4, so the cut is on every beat."],
      [2, undefined],
      [undefined, undefined],
    ] as const) {
      const answer = await standIn({ project: p }).call("beats.cut", { musicClipId: "music", every });
      expect(answer.ok).toBe(true);
      expect("note" in answer ? answer.note : undefined, String(every)).toBe(note);
    }
  });

  it("stops an export that a cancel meets at any moment after the start, and waits for its end to answer", async () => {
    // Right after the start: nothing drawn yet, nothing handed to the native side.
    const early = standIn();
    await early.call("export.start", { output: "/out/a.mp4" });
    expect(await early.call("export.cancel", { jobId: "ai-1234" })).toEqual({ ok: true, result: { cancelled: true } });
    expect(early.export.signal().aborted).toBe(true);
    expect(await early.call("export.status", { jobId: "ai-1234" })).toMatchObject({ ok: true, result: { state: "cancelled" } });
    // A second cancel finds it over.
    expect(await early.call("export.cancel", { jobId: "ai-1234" })).toEqual({ ok: true, result: { cancelled: false } });

    // An export already whole is not cancelled, and the answer says so.
    const whole = standIn();
    await whole.call("export.start", { output: "/out/a.mp4" });
    whole.export.finish("/out/a.mp4");
    await new Promise((r) => setTimeout(r, 0));
    expect(await whole.call("export.cancel", { jobId: "ai-1234" })).toEqual({ ok: true, result: { cancelled: false } });
    expect(whole.export.signal().aborted).toBe(false);
    expect(whole.cancelled).toEqual([]);

    // A job this page does not know is still cancelled on the native side when it runs there.
    const reloaded = standIn({ nativeJobs: ["export:ai-99"] });
    expect(await reloaded.call("export.cancel", { jobId: "ai-99" })).toEqual({ ok: true, result: { cancelled: true } });
    expect(reloaded.cancelled).toEqual(["export:ai-99"]);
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
      error: "There is no clip clip_nope in the project. project.summary lists the clips.",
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
    expect(s.export.signal().aborted).toBe(true);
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

  /** Main track: "m" 0-4 s (a 2-6 s of its 10 s media), "n" 4-8 s (b from 1 s); "o" 3-7 s above it; title "t" 3-5 s; music "s". */
  function layered(): Project {
    const song = { ...video("s"), kind: "audio" as const, width: undefined, height: undefined };
    let p = add_assets(new_project({ name: "Cut" }), [video("a"), video("b"), song]);
    p = append_clip(p, "a", { id: "m", in: 2, out: 6 });
    p = append_clip(p, "b", { id: "n", in: 1, out: 5 });
    p = connect_clip(p, { assetId: "a", at: 3, kind: "video", in: 0, out: 4, id: "o" });
    p = add_text(p, { at: 3, duration: 2, text: "Hi", id: "t" });
    return connect_clip(p, { assetId: "s", at: 0, kind: "audio", id: "music" });
  }
  const span = (p: Project, id: string) => {
    const c = find_clip(p, id)!.clip;
    return [Math.round(c.start * 1000) / 1000, Math.round(c.duration * 1000) / 1000, Math.round(c.in * 1000) / 1000];
  };

  it("refuses a trim that would leave the clip empty or put an edge outside it, and changes nothing", async () => {
    const cases: [unknown, string][] = [
      [{ clipId: "o", end: 2 }, "The clip starts at 3 s, so end must come after that."],
      [{ clipId: "o", end: 3 }, "The clip starts at 3 s, so end must come after that."],
      [{ clipId: "o", start: 7 }, "The clip ends at 7 s, so start must come before that."],
      [{ clipId: "o", start: 9, ripple: false }, "The clip ends at 7 s, so start must come before that."],
      // Less than a frame before the end is the end on the frame grid.
      [{ clipId: "o", start: 6.99 }, "The clip ends at 7 s, so start must come before that."],
      [{ clipId: "m", start: 2.99, end: 3 }, "start must come before end."],
      [{ clipId: "n", end: 1 }, "The clip starts at 4 s, so end must come after that."],
    ];
    for (const [params, error] of cases) {
      const s = standIn({ project: layered() });
      const before = s.project();
      expect(await s.call("timeline.trim", params), JSON.stringify(params)).toEqual({ ok: false, error });
      expect(s.steps).toEqual([]);
      expect(s.project()).toBe(before);
    }
  });

  it("trims both edges as times of the timeline as it was, whichever track the clip is on", async () => {
    for (const [params, id, expected] of [
      // On the main track the clip keeps its place: 2-3.5 s of what it showed stays, from 2 s of its media on.
      [{ clipId: "m", start: 2, end: 3.5 }, "m", [0, 1.5, 4]],
      // Above it, with ripple the clip keeps its start and what follows closes up; without, its start moves.
      [{ clipId: "o", start: 4, end: 6 }, "o", [3, 2, 1]],
      [{ clipId: "o", start: 4, end: 6, ripple: false }, "o", [4, 2, 1]],
    ] as const) {
      const s = standIn({ project: layered() });
      const answer = await s.call("timeline.trim", params);
      expect(answer, JSON.stringify(params)).toMatchObject({ ok: true });
      expect("note" in answer ? answer.note : undefined).toBeUndefined();
      expect(s.steps).toEqual(["Trim"]);
      expect(span(s.project(), id), JSON.stringify(params)).toEqual(expected);
    }
  });

  it("answers a value out of range with a refusal that changes nothing, or with a note saying what was done instead", async () => {
    const look = looks[0].id;
    type Expected = { error: string } | { note: string; steps: string[]; check?: (p: Project) => void };
    const cases: [string, Params, Expected][] = [
      // Hexadecimal and binary texts are no numbers an assistant meant.
      ["clip.update", { clipId: "m", volume: "0x1" }, { error: "volume must be a number." }],
      ["clip.update", { clipId: "m", fadeIn: "0b1" }, { error: "fadeIn must be a number." }],
      ["clip.update", { clipId: "m", volume: 1 }, { note: UNCHANGED, steps: [] }],
      ["timeline.trim", { clipId: "m", start: -1 }, { error: "start goes from 0 to 86400 s." }],
      // The media's own ends stop a trim: where nothing moved that is a refusal, else a note.
      ["timeline.trim", { clipId: "o", start: 2 }, { error: "The clip cannot start earlier than 3 s." }],
      [
        "timeline.trim",
        { clipId: "m", end: 54 },
        {
          note: "The clip cannot end later than 8 s, so it ends there.",
          steps: ["Trim"],
          check: (p) => expect(span(p, "m")).toEqual([0, 8, 2]),
        },
      ],
      [
        "timeline.trim",
        { clipId: "n", start: 2 },
        {
          note: "The clip cannot start earlier than 3 s, so it starts there.",
          steps: ["Trim"],
          check: (p) => expect(span(p, "n")).toEqual([4, 5, 0]),
        },
      ],
      [
        "timeline.trim",
        { clipId: "o", end: 50, ripple: false },
        {
          note: "The clip cannot end later than 13 s, so it ends there.",
          steps: ["Trim"],
          check: (p) => expect(span(p, "o")).toEqual([3, 10, 0]),
        },
      ],
      ["timeline.trim", { clipId: "o", end: 7 }, { note: UNCHANGED, steps: [] }],
      ["timeline.move", { clipIds: ["m"], delta: -100 }, { error: "Clips cannot start before 0 s, and the first of these starts at 0 s." }],
      [
        "timeline.move",
        { clipIds: ["t"], delta: -100 },
        { note: "Clips cannot start before 0 s, so they moved by -3 s.", steps: ["Move"], check: (p) => expect(span(p, "t")[0]).toBe(0) },
      ],
      ["text.add", { text: "Hi", at: -5 }, { error: "at goes from 0 to 86400 s." }],
      ["shape.add", { at: -0.5 }, { error: "at goes from 0 to 86400 s." }],
      ["sticker.add", { stickerId: "1f600", at: -1 }, { error: "at goes from 0 to 86400 s." }],
      ["text.add", { text: "Hi", style: { weight: 50 } }, { error: "style.weight goes from 100 to 900." }],
      ["text.add", { text: "Hi", style: { weight: 1000 } }, { error: "style.weight goes from 100 to 900." }],
      ["text.add", { text: "Hi", style: { size: -10 } }, { error: "style.size must be more than 0 and at most 8192." }],
      ["text.add", { text: "Hi", style: { lineHeight: 0 } }, { error: "style.lineHeight goes from 0.8 to 2." }],
      ["text.add", { text: "Hi", style: "big" }, { error: "style must be an object." }],
      ["captions.add", { captions: [{ start: 5, end: 1, text: "a" }] }, { error: "Caption 1 must end after it starts." }],
      [
        "captions.add",
        {
          captions: [
            { start: 0, end: 1, text: "a" },
            { start: -1, end: 1, text: "b" },
          ],
        },
        { error: "captions[1].start goes from 0 to 86400 s." },
      ],
      ["captions.add", { captions: [{ start: 2, end: 2, text: "a" }] }, { error: "Caption 1 must end after it starts." }],
      ["clip.look", { look, clipId: "m", strength: -0.1 }, { note: "strength goes from 0 to 1, so 0 was used.", steps: ["Look"] }],
      // A picture's clip is no music to cut to: the beat is not even looked for.
      [
        "beats.cut",
        { musicClipId: "m" },
        { error: "That clip is not a sound clip. Give the id of music on an audio track (musicClipId)." },
      ],
      [
        "beats.cut",
        { musicClipId: "t" },
        { error: "That clip is a title, not music. Give the id of music on an audio track (musicClipId)." },
      ],
      [
        "beats.cut",
        { musicClipId: "music", every: 0 },
        { note: "every is 1, 2 or 4, so the cut is on every beat.", steps: ["Find the beat", "Cut to the beat"] },
      ],
    ];
    for (const [method, params, expected] of cases) {
      const s = standIn({ project: layered() });
      const before = s.project();
      const answer = await s.call(method, params);
      const what = method + " " + JSON.stringify(params);
      if ("error" in expected) {
        expect(answer, what).toEqual({ ok: false, error: expected.error });
        expect(s.steps, what).toEqual([]);
        expect(s.project(), what).toBe(before);
      } else {
        expect(answer, what).toMatchObject({ ok: true, note: expected.note });
        expect(s.steps, what).toEqual(expected.steps);
        if (expected.steps.length === 0) expect(s.project(), what).toBe(before);
        expected.check?.(s.project());
      }
    }
  });

  it("answers none of the invalid calls ok: each is refused with a sentence saying what is wrong, and changes nothing", async () => {
    // Counted by kind, so that a failure shows how many of each still went through.
    const answeredOk = Object.fromEntries(INVALID_CALLS.map(([kind]) => [kind, 0]));
    const wrongWords: string[] = [];
    const changed: string[] = [];
    for (const [kind, method, params, error] of INVALID_CALLS) {
      const s = standIn({ project: layered() });
      const before = s.project();
      const what = kind + ": " + method + " " + JSON.stringify(params);
      const answer = await s.call(method, params);
      if (answer.ok) answeredOk[kind]++;
      else if (answer.error !== error) wrongWords.push(what + " => " + answer.error);
      if (s.steps.length > 0 || s.project() !== before || s.created.length > 0) changed.push(what);
    }
    expect(answeredOk).toEqual(Object.fromEntries(Object.keys(answeredOk).map((kind) => [kind, 0])));
    expect(wrongWords).toEqual([]);
    expect(changed).toEqual([]);
  });

  it("still does what valid calls say, texts holding numbers and nulls for arguments not given included", async () => {
    const cases: [string, Params, (p: Project) => void][] = [
      ["clip.update", { clipId: "m", reverse: true }, (p) => expect(find_clip(p, "m")!.clip.reverse).toBe(true)],
      ["clip.update", { clipId: "m", keepPitch: false }, (p) => expect(find_clip(p, "m")!.clip.keepPitch).toBe(false)],
      [
        "clip.update",
        { clipId: "m", speed: "2", keepPitch: false, fadeIn: 0.5, fadeOut: "0.5", name: "Intro" },
        (p) => expect(find_clip(p, "m")!.clip).toMatchObject({ speed: 2, keepPitch: false, fadeIn: 0.5, fadeOut: 0.5, name: "Intro" }),
      ],
      ["timeline.trim", { clipId: "o", end: 6, ripple: false }, (p) => expect(span(p, "o")).toEqual([3, 3, 0])],
      ["timeline.delete", { clipIds: ["t"], ripple: false }, (p) => expect(find_clip(p, "t")).toBeUndefined()],
      [
        "text.add",
        {
          text: "Hi",
          at: null,
          style: {
            font: "Inter",
            weight: 700,
            italic: true,
            size: 96,
            colour: "#ffcc00",
            align: "centre",
            lineHeight: 1.2,
            letterSpacing: 2,
          },
        },
        (p) =>
          expect(p.tracks.flatMap((t) => t.clips).find((c) => c.text?.text === "Hi" && c.id !== "t")?.text?.style).toMatchObject({
            weight: 700,
            italic: true,
            colour: "#ffcc00",
            align: "centre",
          }),
      ],
      [
        "clip.effect",
        { clipId: "m", kind: "gaussian-blur", params: { radius: "20" } },
        (p) => expect(find_clip(p, "m")!.clip.effects?.[0].params.radius).toBe(20),
      ],
      [
        "clip.effect",
        { clipId: "m", kind: "black-and-white", params: { filter: "red" } },
        (p) => expect(find_clip(p, "m")!.clip.effects?.[0].params.filter).toBe("red"),
      ],
      [
        "clip.audioEffect",
        { clipId: "m", kind: "bass-boost", params: { gain: 12 } },
        (p) => expect(find_clip(p, "m")!.clip.audioEffects?.[0].params.gain).toBe(12),
      ],
      [
        "clip.transition",
        { clipId: "n", kind: transitions[0].id, duration: 2 },
        (p) => expect(find_clip(p, "n")!.clip.transitionIn).toEqual({ kind: transitions[0].id, duration: 2 }),
      ],
      [
        "shape.add",
        { kind: shape_kinds[1].kind, at: "1" },
        (p) => expect(p.tracks.flatMap((t) => t.clips).some((c) => c.shape?.kind === shape_kinds[1].kind)).toBe(true),
      ],
      [
        "captions.add",
        { captions: [{ start: 0, end: "1.5", text: "Hello" }] },
        (p) => expect(p.captions[0].captions).toMatchObject([{ start: 0, end: 1.5, text: "Hello" }]),
      ],
      [
        "captions.add",
        { captions: [{ start: 0, end: 1, text: "Hallo" }], language: "de-AT", name: "Deutsch" },
        (p) => expect(p.captions[0]).toMatchObject({ language: "de-AT", name: "Deutsch" }),
      ],
      [
        "timeline.add",
        { assetId: "b", mode: "connect", at: 1, kind: "video" },
        (p) => expect(p.tracks.flatMap((t) => t.clips).filter((c) => c.assetId === "b")).toHaveLength(2),
      ],
    ];
    for (const [method, params, check] of cases) {
      const s = standIn({ project: layered() });
      const answer = await s.call(method, params);
      expect(answer, method + " " + JSON.stringify(params)).toMatchObject({ ok: true });
      expect("note" in answer ? answer.note : undefined, method + " " + JSON.stringify(params)).toBeUndefined();
      check(s.project());
    }
    const made = standIn({ project: null });
    expect(await made.call("project.new", { preset: "youtube-1080", width: 640, height: 360 })).toMatchObject({ ok: true });
    expect(made.created).toEqual([{ name: "Untitled", width: 640, height: 360, presetId: "youtube-1080" }]);
  });

  it("reads every method's arguments by its tool's schema", () => {
    expect(TOOLS.map((t) => t.method)).toEqual([...METHOD_NAMES]);
  });

  it("says when a beat cut changed nothing, and refuses one with no clips on the main track to cut", async () => {
    const s = standIn({ project: layered() });
    expect(await s.call("beats.cut", { musicClipId: "music" })).toMatchObject({ ok: true });
    const cut = s.project();
    expect(await s.call("beats.cut", { musicClipId: "music" })).toMatchObject({ ok: true, note: UNCHANGED });
    expect(s.project()).toBe(cut);
    expect(s.steps).toEqual(["Find the beat", "Cut to the beat"]);

    const song = { ...video("s"), kind: "audio" as const };
    const bare = standIn({
      project: connect_clip(add_assets(new_project({ name: "Bare" }), [song]), { assetId: "s", at: 0, id: "music" }),
    });
    expect(await bare.call("beats.cut", { musicClipId: "music" })).toEqual({ ok: false, error: "Add some clips to the main track first." });
    expect(bare.steps).toEqual([]);
  });

  it("refuses export settings that cannot run before any job exists, each with a sentence", async () => {
    const cases: [unknown, string][] = [
      [{ fps: { num: 0, den: 1 } }, FPS],
      [{ fps: { num: 30, den: 0 } }, FPS],
      [{ fps: { num: 29.97, den: 1 } }, FPS],
      [{ fps: { num: 1000, den: 1 } }, FPS],
      [{ fps: 0 }, FPS],
      [{ fps: "fast" }, FPS],
      [{ quality: { mode: "crf", value: 1000 } }, "quality value goes from 0 to 51 (lower is better)."],
      [{ quality: { mode: "crf", value: -1 } }, "quality value goes from 0 to 51 (lower is better)."],
      [{ quality: { mode: "crf" } }, "quality value goes from 0 to 51 (lower is better)."],
      [{ quality: { mode: "bitrate", kbps: 10 } }, "quality kbps goes from 1000 to 80000 kb/s."],
      [{ quality: { mode: "vbr" } }, 'quality is {mode: "crf", value} or {mode: "bitrate", kbps}.'],
      [{ range: { start: 5, end: 1 } }, "range end must come after its start."],
      [{ range: { start: 50, end: 60 } }, "The project ends at 20 s, so the range must start before that."],
      [{ range: { start: 20, end: 25 } }, "The project ends at 20 s, so the range must start before that."],
      [{ range: { start: 3, end: 3.01 } }, "The range must be at least one frame long."],
      [{ range: { start: -1, end: 2 } }, "range start cannot be before 0 s."],
      [{ range: { start: 1 } }, "range is {start, end} in seconds of the timeline."],
      [{ audioKbps: 5000 }, "audioKbps goes from 96 to 320 kb/s."],
      [{ loudness: 0 }, "loudness goes from -70 to -5 LUFS."],
      [{ proresProfile: "ultra" }, "proresProfile is proxy, lt, standard, hq or 4444."],
      [{ tenBit: "yes" }, "tenBit is true or false."],
      [{ bitrate: 5000 }, "There is no export setting called bitrate. The settings are " + SETTINGS + "."],
    ];
    for (const [settings, error] of cases) {
      const s = standIn();
      expect(await s.call("export.start", { output: "/x.mp4", settings }), JSON.stringify(settings)).toEqual({ ok: false, error });
      expect(s.ran).toEqual([]);
      expect(s.export.listeners()).toBe(0);
      expect(await s.call("export.status", { jobId: "ai-1234" })).toEqual({ ok: false, error: "There is no export with that id." });
    }
    const empty = standIn({ project: new_project({ name: "Empty" }) });
    expect(await empty.call("export.start", { output: "/x.mp4" })).toEqual({ ok: false, error: "There is nothing to export yet." });
    expect(await standIn().call("export.start", { output: "/x.mp4", settings: "fast" })).toEqual({
      ok: false,
      error: "settings must be an object, such as {fps: {num: 30, den: 1}}.",
    });
  });

  it("exports the settings given, a range past the end stopping at the end with a note", async () => {
    const cases: [unknown, Partial<ExportSettings>, string | undefined][] = [
      [{ range: { start: 5, end: 60 } }, { range: { start: 5, end: 20 } }, "The project ends at 20 s, so the export stops there."],
      [
        { fps: 29.97, quality: { mode: "crf", value: 18 } },
        { fps: { num: 30000, den: 1001 }, quality: { mode: "crf", value: 18 } },
        undefined,
      ],
      [{ fps: { num: 25, den: 1 }, loudness: -14, audioKbps: 128 }, { fps: { num: 25, den: 1 }, loudness: -14, audioKbps: 128 }, undefined],
      [{ fps: 25.5 }, { fps: { num: 26, den: 1 } }, "fps 25.5 was taken as 26/1; give {num, den} for another rate."],
    ];
    for (const [settings, expected, note] of cases) {
      const s = standIn();
      const answer = await s.call("export.start", { output: "/x.mp4", settings });
      expect(answer, JSON.stringify(settings)).toMatchObject({ ok: true, result: { jobId: "ai-1234" } });
      expect("note" in answer ? answer.note : undefined).toBe(note);
      expect(s.ran).toHaveLength(1);
      expect(s.ran[0]).toMatchObject(expected);
    }
  });
});

type Params = Record<string, unknown>;
const FPS = "fps goes from 1 to 120 frames a second, given as {num, den} in whole numbers, such as {num: 30000, den: 1001}.";
const SETTINGS =
  "width, height, fps, container, videoCodec, audioCodec, quality, audioKbps, proresProfile, dnxhrProfile, tenBit, alpha, hardware, burnInCaptions, range or loudness";

const SECONDS = (what: string) => what + " goes from 0 to 86400 s.";
const LENGTH = "duration must be more than 0 s and at most 86400 s.";
const NO_CLIP = (id: string) => "There is no clip " + id + " in the project. project.summary lists the clips.";

/**
 * Calls whose arguments the tools' schemas do not take, on the layered project, by kind: each
 * refused with a sentence naming what is wrong.
 */
const INVALID_CALLS: [string, string, unknown, string][] = [
  ["non-finite", "text.add", { text: "Hi", at: 1e308 }, SECONDS("at")],
  ["non-finite", "text.add", { text: "Hi", duration: 1e308 }, LENGTH],
  ["non-finite", "shape.add", { at: 1e308 }, SECONDS("at")],
  ["non-finite", "sticker.add", { stickerId: "1f600", at: 1e308 }, SECONDS("at")],
  ["non-finite", "timeline.add", { assetId: "a", mode: "insert", at: 1e308 }, SECONDS("at")],
  ["non-finite", "timeline.add", { assetId: "a", mode: "connect", at: "1e308" }, SECONDS("at")],
  ["non-finite", "timeline.move", { clipIds: ["t"], delta: 1e308 }, "delta goes from -86400 to 86400 s."],
  ["non-finite", "timeline.move", { clipIds: ["t"], delta: 1e300 }, "delta goes from -86400 to 86400 s."],
  ["non-finite", "timeline.trim", { clipId: "o", end: 1e308 }, SECONDS("end")],
  ["non-finite", "timeline.split", { at: 1e308 }, SECONDS("at")],
  ["non-finite", "captions.add", { captions: [{ start: 0, end: 1e308, text: "a" }] }, SECONDS("captions[0].end")],
  ["non-finite", "clip.update", { clipId: "m", fadeIn: 1e308 }, SECONDS("fadeIn")],
  ["non-finite", "clip.update", { clipId: "m", fadeOut: 1e308 }, SECONDS("fadeOut")],
  ["non-finite", "timeline.trim", { clipId: "o", start: "1e400" }, "start must be a number."],
  ["non-finite", "text.add", { text: "Hi", duration: "Infinity" }, "duration must be a number."],
  ["non-finite", "timeline.add", { assetId: "a", mode: "overwrite", trackId: "x", at: 1e308 }, SECONDS("at")],
  ["non-finite", "text.add", { text: "Hi", style: { lineHeight: 1e300 } }, "style.lineHeight goes from 0.8 to 2."],
  ["non-finite", "text.add", { text: "Hi", style: { letterSpacing: -1e300 } }, "style.letterSpacing goes from -10 to 40."],
  [
    "non-finite",
    "captions.add",
    { srt: "1\n99:00:00,000 --> 99:00:01,000\nHi\n" },
    "Caption 1 ends after 86400 s, the latest time on the timeline.",
  ],
  [
    "non-finite",
    "clip.transition",
    { clipId: "n", kind: "cross-dissolve", duration: 1e308 },
    "duration must be more than 0 s and at most 86400 s.",
  ],
  ["types", "text.add", { text: "Hi", style: { font: 5 } }, "style.font must be text."],
  ["types", "text.add", { text: "Hi", style: { colour: "red" } }, "style.colour must be a colour written #rrggbb, such as #ffcc00."],
  ["types", "text.add", { text: "Hi", style: { colour: "#12345" } }, "style.colour must be a colour written #rrggbb, such as #ffcc00."],
  ["types", "text.add", { text: "Hi", style: { weight: "700" } }, "style.weight must be a number."],
  ["types", "shape.add", { kind: 5 }, "kind must be text."],
  ["types", "timeline.split", { at: [1] }, "at must be a number."],
  ["types", "clip.update", { clipId: "m", name: 5 }, "name must be text."],
  ["types", "beats.cut", { musicClipId: "music", every: "2" }, "every must be a number."],
  ["types", "text.add", [{ text: "Hi" }], "Give the arguments of text.add as an object, such as {}."],
  ["types", "clip.effect", { clipId: "m", kind: "gaussian-blur", params: { radius: "abc" } }, "params.radius must be a number."],
  ["types", "clip.effect", { clipId: "m", kind: "gaussian-blur", params: "strong" }, "params must be an object."],
  ["types", "text.add", { text: "Hi", style: { size: "big" } }, "style.size must be a number."],
  ["types", "clip.update", { clipId: "m", volume: [1] }, "volume must be a number."],
  ["types", "captions.add", { captions: [{ start: 0, end: 1, text: "a" }], language: 5 }, "language must be text."],
  ["types", "catalogue.list", { kind: 5 }, "kind must be text."],
  ["types", "timeline.delete", { clipIds: "t" }, "clipIds must be a list of clip ids."],
  ["booleans", "clip.update", { clipId: "m", reverse: "false" }, "reverse must be true or false."],
  ["booleans", "timeline.trim", { clipId: "o", end: 6, ripple: "no" }, "ripple must be true or false."],
  ["booleans", "clip.update", { clipId: "m", speed: 2, keepPitch: "no" }, "keepPitch must be true or false."],
  ["booleans", "clip.update", { clipId: "m", keepPitch: "no" }, "keepPitch must be true or false."],
  ["booleans", "timeline.delete", { clipIds: ["t"], ripple: 0 }, "ripple must be true or false."],
  ["booleans", "text.add", { text: "Hi", style: { italic: "yes" } }, "style.italic must be true or false."],
  ["booleans", "beats.cut", { musicClipId: "music", onlyDownbeats: "false" }, "onlyDownbeats must be true or false."],
  ["booleans", "timeline.trim", { clipId: "o", end: 6, ripple: "false" }, "ripple must be true or false."],
  ["booleans", "clip.update", { clipId: "m", reverse: 1 }, "reverse must be true or false."],
  ["ranges", "timeline.add", { assetId: "a", mode: "insert", at: -1 }, SECONDS("at")],
  ["ranges", "timeline.add", { assetId: "a", mode: "connect", at: -5 }, SECONDS("at")],
  ["ranges", "clip.update", { clipId: "m", fadeIn: 1000 }, "fadeIn and fadeOut together can be at most 4 s, the clip's length."],
  ["ranges", "clip.update", { clipId: "m", fadeIn: 3, fadeOut: 3 }, "fadeIn and fadeOut together can be at most 4 s, the clip's length."],
  [
    "ranges",
    "clip.transition",
    { clipId: "n", kind: "cross-dissolve", duration: 1000 },
    "The transition can be at most 2 s here: half of the shorter clip beside it.",
  ],
  ["ranges", "clip.effect", { clipId: "m", kind: "gaussian-blur", params: { radius: 1000 } }, "params.radius goes from 0 to 100 px."],
  ["ranges", "clip.effect", { clipId: "m", kind: "gaussian-blur", params: { radius: -5 } }, "params.radius goes from 0 to 100 px."],
  ["ranges", "clip.audioEffect", { clipId: "m", kind: "bass-boost", params: { gain: 100 } }, "params.gain goes from 0 to 18 dB."],
  ["ranges", "text.add", { text: "Hi", style: { size: 1e9 } }, "style.size must be more than 0 and at most 8192."],
  ["ranges", "clip.update", { clipId: "m", name: "  " }, "name cannot be empty: say the clip's name."],
  ["ranges", "captions.add", { captions: [{ start: 0, end: 1, text: "" }] }, "Caption 1 has no text."],
  ["ranges", "clip.look", { clipId: "music", look: looks[0].id }, "Looks go on clips you can see."],
  ["ranges", "clip.update", { clipId: "m", fadeOut: 1000 }, "fadeIn and fadeOut together can be at most 4 s, the clip's length."],
  ["ranges", "timeline.add", { assetId: "a", mode: "overwrite", trackId: "x", at: -1 }, SECONDS("at")],
  ["ranges", "clip.update", { clipId: "m", speed: 100 }, "speed goes from 0.1 to 16."],
  ["ranges", "clip.update", { clipId: "m", volume: 5 }, "volume goes from 0 to 4."],
  ["ranges", "clip.update", { clipId: "t", volume: 2 }, "This clip has no sound, so it has no volume."],
  ["ranges", "clip.update", { clipId: "t", reverse: true }, "Only video and sound clips play backwards."],
  ["ranges", "text.add", { text: "   " }, "Say the text: a title of only spaces shows nothing."],
  [
    "ranges",
    "captions.add",
    { captions: [{ start: 0, end: 1, text: "a" }], name: "  " },
    "name cannot be only spaces: say the track's name, or leave name out for Captions.",
  ],
  ["enumerations", "shape.add", { kind: "hexagon" }, "There is no shape called hexagon. Ask catalogue.list for shapes."],
  [
    "enumerations",
    "project.new",
    { preset: "no-such-preset" },
    "There is no export preset called no-such-preset. Ask catalogue.list for presets.",
  ],
  ["enumerations", "text.add", { text: "Hi", style: { align: "middle" } }, "style.align is left, centre or right."],
  ["enumerations", "timeline.add", { assetId: "a", mode: "connect", at: 1, kind: "picture" }, "kind is audio or video."],
  ["enumerations", "timeline.add", { assetId: "a", mode: "Insert", at: 1 }, "mode is append, insert, overwrite or connect."],
  [
    "enumerations",
    "clip.effect",
    { clipId: "m", kind: "black-and-white", params: { filter: "purple" } },
    "params.filter is neutral, red, orange, yellow, green or blue.",
  ],
  ["enumerations", "clip.effect", { clipId: "m", kind: "blurry" }, "There is no effect called blurry. Ask catalogue.list for effects."],
  [
    "enumerations",
    "catalogue.list",
    { kind: "Effects" },
    "Ask for effects, transitions, looks, audioEffects, presets, formats, shapes or stickerSets.",
  ],
  [
    "enumerations",
    "captions.add",
    { captions: [{ start: 0, end: 1, text: "a" }], language: "english" },
    "language must be a language code, such as en or pt-BR.",
  ],
  ["enumerations", "shape.add", { kind: "" }, "kind cannot be empty."],
  ["enumerations", "project.new", { preset: "" }, "preset cannot be empty."],
  ["enumerations", "text.add", { text: "Hi", style: { font: "" } }, "style.font cannot be empty."],
  ["typos", "timeline.trim", { clipId: "o", edn: 4 }, "timeline.trim has no argument edn. It takes clipId, start, end and ripple."],
  [
    "typos",
    "clip.update",
    { clipId: "m", volum: 0.5 },
    "clip.update has no argument volum. It takes clipId, speed, keepPitch, reverse, volume, fadeIn, fadeOut and name.",
  ],
  [
    "typos",
    "text.add",
    { text: "Hi", style: { colur: "#ffffff" } },
    "style has no member colur. It takes font, weight, italic, size, colour, align, lineHeight and letterSpacing.",
  ],
  [
    "typos",
    "clip.effect",
    { clipId: "m", kind: "gaussian-blur", params: { strength: 3 } },
    "gaussian-blur has no setting strength. Its settings are radius.",
  ],
  [
    "typos",
    "captions.add",
    { captions: [{ start: 0, end: 1, text: "a", speaker: "x" }] },
    "captions[0] has no member speaker. It takes start, end and text.",
  ],
  ["typos", "project.summary", { verbose: true }, "project.summary has no argument verbose. It takes none."],
  [
    "typos",
    "timeline.move",
    { clipIds: ["o"], delta: 1, track: "x" },
    "timeline.move has no argument track. It takes clipIds, delta and trackId.",
  ],
  [
    "typos",
    "clip.audioEffect",
    { clipId: "m", kind: "bass-boost", params: { gian: 3 } },
    "bass-boost has no setting gian. Its settings are gain and freq.",
  ],
  ["typos", "timeline.add", { assetId: "a", at: 3 }, "at is for mode insert, overwrite or connect, not append."],
  ["typos", "captions.add", { srt: "1\n00:00:00,000 --> 00:00:01,000\nHi\n", captions: [] }, "Give srt or captions, not both."],
  ["ids", "timeline.trim", { clipId: "never", end: 2 }, NO_CLIP("never")],
  ["ids", "clip.update", { clipId: "never", volume: 1 }, NO_CLIP("never")],
  ["ids", "timeline.delete", { clipIds: ["m", "never"] }, NO_CLIP("never")],
  ["ids", "timeline.add", { assetId: "nope" }, "There is no media nope in the project. media.list lists the media."],
  ["ids", "beats.cut", { musicClipId: "t" }, "That clip is a title, not music. Give the id of music on an audio track (musicClipId)."],
];

import { beforeEach, describe, expect, it, vi } from "vitest";
import { add_marker, find_clip, new_project, type Asset, type Project } from "@fennlow/engine";
import type { ProbeRecord } from "@fennlow/preview";

type Handler = (e: unknown) => void;

// The native side as the import flow sees it: probe events, the batch answer and proxies.
const native = vi.hoisted(() => ({
  probed: new Set<Handler>(),
  posters: new Set<Handler>(),
  progress: new Set<Handler>(),
  importMedia: null as null | ((batch: string, paths: string[]) => Promise<unknown[]>),
  makeProxy: null as null | ((assetId: string, path: string) => Promise<string>),
  proxied: [] as string[],
}));
vi.mock("../src/backend/backend", () => {
  const on = (set: Set<Handler>) => async (h: Handler) => {
    set.add(h);
    return () => set.delete(h);
  };
  return {
    backend: {
      onMediaProbed: on(native.probed),
      onMediaPoster: on(native.posters),
      onProxyProgress: on(native.progress),
      importMedia: vi.fn((batch: string, paths: string[]) => native.importMedia!(batch, paths)),
      makeProxy: vi.fn((assetId: string, path: string) => {
        native.proxied.push(assetId);
        return native.makeProxy ? native.makeProxy(assetId, path) : Promise.resolve(`/cache/proxies/${assetId}.mp4`);
      }),
      pickMedia: vi.fn(async () => []),
      fileSrc: (path: string) => `media:${path}`,
      filmstrip: vi.fn(),
      waveform: vi.fn(),
      posterFrame: vi.fn(),
    },
  };
});

const importing = await import("../src/project/importing");
const {
  addMediaPaths,
  importPaths,
  isPlaceholderLength,
  kindOfPath,
  makeOptimisedCopy,
  mergeProbe,
  placeInto,
  placeholderAsset,
  withoutAsset,
  placeAssets,
} = importing;
const { applyEdit, currentProject, holdEdit, openProject, redo, releaseHeld, undo, useEditor } = await import("../src/editor/store");
const { useTasks } = await import("../src/kit/tasks");
const { useToasts } = await import("../src/kit/toast");
const { mediaCache } = await import("../src/project/media_cache");
const { reset_prefs, set_pref } = await import("../src/prefs/prefs");

function record(path: string, fields: Partial<ProbeRecord> = {}): ProbeRecord {
  const name = path.split("/").pop()!;
  const kind = fields.kind ?? kindOfPath(path);
  return {
    path,
    name,
    kind,
    hash: `hash-${name}`,
    size: 1000,
    duration: kind === "image" ? 0 : 3,
    hasAudio: kind !== "image",
    width: kind === "audio" ? null : 320,
    height: kind === "audio" ? null : 180,
    fps: kind === "video" ? { num: 30, den: 1 } : null,
    codec: kind === "video" ? "h264" : null,
    ...fields,
  };
}

const asset = (id: string, fields: Partial<Asset> = {}): Asset => ({
  id,
  kind: "video",
  name: `${id}.mp4`,
  path: `/media/${id}.mp4`,
  hash: `h-${id}`,
  size: 10,
  duration: 4,
  hasAudio: true,
  ...fields,
});

function project(assets: Asset[] = []): Project {
  const p = new_project({ name: "Trip" });
  p.assets = assets;
  return p;
}

const toasts = () => useToasts.getState().list.map((t) => t.text);
const flush = () => new Promise((r) => setTimeout(r, 0));
const emitProbed = (batch: string, index: number, item: unknown) => native.probed.forEach((h) => h({ batch, index, item }));

beforeEach(() => {
  reset_prefs();
  native.probed.clear();
  native.posters.clear();
  native.progress.clear();
  native.importMedia = null;
  native.makeProxy = null;
  native.proxied = [];
  useToasts.setState({ list: [] });
  useTasks.setState({ tasks: [] });
  openProject(project([asset("known", { path: "/media/known.mp4" })]), null);
});

describe("kinds and placeholders", () => {
  it.each([
    ["/a/b/Clip.MOV", "video"],
    ["/a/song.Flac", "audio"],
    ["C:\\photos\\beach.jpeg", "image"],
    ["/a/anim.gif", "video"],
    ["/a/notes.txt", "video"],
    ["/a/no-extension", "video"],
  ])("%s is read as %s", (path, kind) => {
    expect(kindOfPath(path)).toBe(kind);
  });

  it("stands in for a file until it is probed", () => {
    expect(placeholderAsset("/clips/beach.mp4")).toMatchObject({
      kind: "video",
      name: "beach.mp4",
      hash: "",
      size: 0,
      duration: 5,
      hasAudio: false,
    });
    expect(placeholderAsset("/p/still.png", "Holiday")).toMatchObject({ kind: "image", name: "Holiday", duration: 0 });
    expect(placeholderAsset("/p/song.wav").id).toMatch(/^asset_[0-9a-f]{12}$/);
  });

  it.each([
    [{ duration: 5, speed: 1, in: 0 }, true],
    [{ duration: 2.5, speed: 2, in: 0 }, true],
    [{ duration: 4, speed: 1, in: 0 }, false],
    [{ duration: 5, speed: 1, in: 1 }, false],
  ])("%o is placeholder length: %s", (clip, yes) => {
    expect(isPlaceholderLength(clip)).toBe(yes);
  });
});

describe("merging a probe into its placeholder", () => {
  function withPlaceholder(): { p: Project; id: string } {
    const ph = placeholderAsset("/media/new.mp4");
    let p = project([ph]);
    p = placeInto(p, [ph.id], null, null, 5);
    p = placeInto(p, [ph.id], null, null, 5);
    return { p, id: ph.id };
  }

  it("fills in the asset and trims placeholder-length clips to the real length, packing the main track", () => {
    const { p, id } = withPlaceholder();
    const merged = mergeProbe(p, id, record("/media/new.mp4", { duration: 3.2, audioStart: -0.021, audioEnd: 3.2, pictureEnd: 0.04 }));
    const a = merged.assets.find((x) => x.id === id)!;
    expect(a).toMatchObject({
      name: "new.mp4",
      path: "/media/new.mp4",
      hash: "hash-new.mp4",
      duration: 3.2,
      audioStart: -0.021,
      audioEnd: 3.2,
      pictureEnd: 0.04,
      width: 320,
      codec: "h264",
    });
    const clips = merged.tracks.find((t) => t.main)!.clips;
    expect(clips.map((c) => [c.start, c.duration])).toEqual([
      [0, 3.2],
      [3.2, 3.2],
    ]);
  });

  it("measures again a twin that an earlier probe left without a length", () => {
    const { p, id } = withPlaceholder();
    const unmeasured = asset("old", { hash: "hash-new.mp4", duration: 0 });
    const merged = mergeProbe({ ...p, assets: [unmeasured, ...p.assets] }, id, record("/media/new.mp4", { duration: 3.2 }));
    expect(merged.assets.map((a) => [a.id, a.duration, a.name])).toEqual([["old", 3.2, "old.mp4"]]);
    const clips = merged.tracks.find((t) => t.main)!.clips;
    expect(clips.map((c) => [c.assetId, c.start, c.duration])).toEqual([
      ["old", 0, 3.2],
      ["old", 3.2, 3.2],
    ]);
    // A twin that has its length keeps it.
    const other = withPlaceholder();
    const measured = asset("old", { hash: "hash-new.mp4", duration: 4 });
    const kept = mergeProbe({ ...other.p, assets: [measured, ...other.p.assets] }, other.id, record("/media/new.mp4"));
    expect(kept.assets.map((a) => [a.id, a.duration])).toEqual([["old", 4]]);
  });

  it("trims to whole frames within the file, as a clip made from the probed file would be", () => {
    const { p, id } = withPlaceholder();
    const merged = mergeProbe(p, id, record("/media/new.mp4", { duration: 4.021 }));
    for (const c of merged.tracks.find((t) => t.main)!.clips) {
      expect(c.duration).toBeCloseTo(4, 9);
      expect(c.out).toBeLessThanOrEqual(4.021);
    }
  });

  it("leaves a clip the user already trimmed alone", () => {
    const { p, id } = withPlaceholder();
    const main = p.tracks.find((t) => t.main)!;
    const first = main.clips[0];
    const trimmed = {
      ...p,
      tracks: p.tracks.map((t) =>
        t.main
          ? {
              ...t,
              clips: [
                { ...first, duration: 2, out: 2 },
                { ...t.clips[1], start: 2 },
              ],
            }
          : t,
      ),
    };
    const merged = mergeProbe(trimmed, id, record("/media/new.mp4", { duration: 3.2 }));
    expect(merged.tracks.find((t) => t.main)!.clips.map((c) => c.duration)).toEqual([2, 3.2]);
  });

  it("keeps one asset when the same content arrives under a second path", () => {
    const first = asset("first", { hash: "same" });
    const ph = placeholderAsset("/elsewhere/copy.mp4");
    let p = project([first, ph]);
    p = placeInto(p, [ph.id], null, null, 5);
    const merged = mergeProbe(p, ph.id, record("/elsewhere/copy.mp4", { hash: "same", duration: 4 }));
    expect(merged.assets.map((a) => a.id)).toEqual(["first"]);
    expect(merged.tracks.flatMap((t) => t.clips).map((c) => [c.assetId, c.duration])).toEqual([["first", 4]]);
  });

  it("does nothing to an asset that is gone or already probed", () => {
    const p = project([asset("done")]);
    expect(mergeProbe(p, "done", record("/media/done.mp4"))).toBe(p);
    expect(mergeProbe(p, "gone", record("/media/gone.mp4"))).toBe(p);
  });

  it("removes an unreadable file with every clip of it, closing the main track", () => {
    let p = project([asset("a"), asset("b")]);
    p = placeInto(p, ["a", "b", "a"], null, null, 5);
    const out = withoutAsset(p, "a");
    expect(out.assets.map((x) => x.id)).toEqual(["b"]);
    expect(out.tracks.find((t) => t.main)!.clips.map((c) => [c.assetId, c.start])).toEqual([["b", 0]]);
  });
});

describe("placing assets", () => {
  const main = (p: Project) => p.tracks.find((t) => t.main)!;
  const clipsOf = (p: Project) =>
    p.tracks.flatMap((t) => t.clips.map((c) => ({ track: t.kind, main: t.main, asset: c.assetId, start: c.start })));

  it("connects a sound file dropped without a track as an audio clip", () => {
    let p = project([asset("v"), asset("s", { kind: "audio", name: "s.wav" })]);
    p = placeInto(p, ["v"], null, null, 5);
    p = placeInto(p, ["s"], 1, null, 5);
    expect(clipsOf(p).find((c) => c.asset === "s")).toMatchObject({ track: "audio", main: false, start: 1 });
  });

  it("inserts two videos dropped in the middle of the main track one after the other", () => {
    let p = project([asset("a"), asset("b"), asset("c"), asset("d")]);
    p = placeInto(p, ["a", "b"], null, null, 5);
    p = placeInto(p, ["c", "d"], 4, main(p).id, 5);
    expect(main(p).clips.map((c) => [c.assetId, c.start])).toEqual([
      ["a", 0],
      ["c", 4],
      ["d", 8],
      ["b", 12],
    ]);
  });

  it("appends to an empty main track even with a time, and gives pictures the still length", () => {
    let p = project([asset("pic", { kind: "image", duration: 0, name: "pic.png" })]);
    p = placeInto(p, ["pic"], 7, null, 3);
    expect(main(p).clips.map((c) => [c.start, c.duration])).toEqual([[0, 3]]);
  });

  it("skips assets that are not there and answers one undo step", () => {
    openProject(project([asset("a")]), null);
    expect(placeAssets(["gone", "a", "a"], null, null)).toBe(true);
    expect(useEditor.getState().undoLabel).toBe("Add clips");
    expect(main(currentProject()!).clips).toHaveLength(2);
  });
});

describe("adding paths", () => {
  it("answers the existing asset for a known path and adds nothing", async () => {
    const { ids, done } = addMediaPaths(["/media/known.mp4"]);
    expect(ids).toEqual(["known"]);
    expect(await done).toEqual(["known"]);
    expect(useEditor.getState().rev).toBe(0);
  });

  it("replaces placeholders through the whole history: undo never shows a placeholder", async () => {
    let answer!: (items: unknown[]) => void;
    let batchId = "";
    native.importMedia = (batch) => {
      batchId = batch;
      return new Promise((r) => (answer = r));
    };
    const { ids, done } = addMediaPaths(["/in/one.mp4", "/in/two.mp4", "/in/one.mp4"]);
    expect(ids[0]).toBe(ids[2]);
    expect(useEditor.getState().undoLabel).toBe("Add 2 files");
    placeAssets([ids[0]], null, null);
    await flush();
    const task = useTasks.getState().tasks.at(-1)!;
    expect(task).toMatchObject({ kind: "import", label: "Adding 2 files", state: "running" });

    // The first file's event arrives before the answer; the answer's copy of it is not applied twice.
    emitProbed("someone-else", 0, { ok: record("/in/other.mp4") });
    emitProbed(batchId, 0, { ok: record("/in/one.mp4", { duration: 3 }) });
    expect(currentProject()!.assets.find((a) => a.id === ids[0])!.hash).toBe("hash-one.mp4");
    answer([{ ok: record("/in/one.mp4", { duration: 9 }) }, { ok: record("/in/two.mp4") }]);
    expect(await done).toEqual([ids[0], ids[1], ids[0]]);

    const clip = currentProject()!.tracks.flatMap((t) => t.clips)[0];
    expect(clip.duration).toBe(3);
    undo();
    const before = currentProject()!;
    expect(before.assets.filter((a) => a.id !== "known").map((a) => a.hash)).toEqual(["hash-one.mp4", "hash-two.mp4"]);
    redo();
    expect(useTasks.getState().tasks.at(-1)).toMatchObject({ state: "done", detail: "2 files read" });
    expect(toasts()).toEqual([]);
  });

  it.each([
    ["added", false],
    ["added and placed", true],
  ])("removes an unreadable file %s from every step, records nothing and says so once", async (_, place) => {
    native.importMedia = async () => [
      { path: "/in/bad.mp4", error: { code: "not_media", message: "That file doesn't look like media Fennlow can use." } },
    ];
    const start = currentProject()!;
    const { isDirty } = await import("../src/project/session");
    const { ids, done } = addMediaPaths(["/in/bad.mp4"]);
    if (place) placeAssets(ids, null, null);
    expect(isDirty()).toBe(true);
    expect(await done).toEqual([]);
    expect(currentProject()).toBe(start);
    // Nothing is left to undo and the project is as its file holds it.
    expect(useEditor.getState()).toMatchObject({ canUndo: false, undoLabel: "" });
    expect(useEditor.getState().history!.steps).toHaveLength(1);
    expect(isDirty()).toBe(false);
    expect(toasts()).toEqual(["That file doesn't look like media Fennlow can use."]);
  });

  it("keeps the edits made around an unreadable file, and the project edited", async () => {
    let answer!: (items: unknown[]) => void;
    native.importMedia = () => new Promise((r) => (answer = r));
    const { isDirty } = await import("../src/project/session");
    applyEdit((p) => add_marker(p, 1), "Add marker");
    const { ids, done } = addMediaPaths(["/in/bad.mp4"]);
    placeAssets(ids, null, null);
    applyEdit((p) => add_marker(p, 2), "Add marker");
    await flush();
    answer([{ error: { code: "not_media", message: "x" } }]);
    expect(await done).toEqual([]);
    expect(useEditor.getState().history!.steps.map((s) => s.label)).toEqual(["", "Add marker", "Add marker"]);
    expect(currentProject()!.markers).toHaveLength(2);
    expect(currentProject()!.assets.map((a) => a.id)).toEqual(["known"]);
    expect(isDirty()).toBe(true);
  });

  it("counts several failures in one message", async () => {
    const bad = { error: { code: "io", message: "x" } };
    native.importMedia = async () => [bad, bad, { ok: record("/in/c.mp4") }];
    expect(await addMediaPaths(["/in/a.mp4", "/in/b.mp4", "/in/c.mp4"]).done).toHaveLength(1);
    expect(toasts()).toEqual(["2 files couldn't be added."]);
  });

  it("answers the sentence it showed for the files that failed, for an assistant's import", async () => {
    const bad = { error: { code: "not_media", message: "That file doesn't look like media Fennlow can use." } };
    const cases: [unknown[], number, string | null][] = [
      [[bad], 0, "That file doesn't look like media Fennlow can use."],
      [[bad, bad, { ok: record("/in/c.mp4") }], 1, "2 files couldn't be added."],
      [[{ ok: record("/in/c.mp4") }], 1, null],
    ];
    for (const [items, count, failure] of cases) {
      native.importMedia = async () => items;
      const paths = items.map((_, i) => `/in/${i}-${count}-${String(failure).length}.mp4`);
      const answer = await importPaths(paths);
      expect(answer.ids).toHaveLength(count);
      expect(answer.failure).toBe(failure);
    }
  });

  it("takes back the placeholders when the whole import fails", async () => {
    native.importMedia = async () => {
      throw { code: "invalid", message: "That's too many files at once." };
    };
    const { done } = addMediaPaths(["/in/a.mp4"]);
    await expect(done).rejects.toMatchObject({ message: "That's too many files at once." });
    expect(currentProject()!.assets.map((a) => a.id)).toEqual(["known"]);
    expect(useTasks.getState().tasks.at(-1)).toMatchObject({ state: "failed", error: "That's too many files at once." });
    expect(native.probed.size).toBe(0);
  });

  it("keeps the posters the batch announces", async () => {
    let answer!: (items: unknown[]) => void;
    let batchId = "";
    native.importMedia = (batch) => {
      batchId = batch;
      return new Promise((r) => (answer = r));
    };
    const { done } = addMediaPaths(["/in/p.mp4"]);
    await flush();
    native.posters.forEach((h) => h({ batch: batchId, index: 0, hash: "hash-p.mp4", path: "/cache/posters/p.jpg" }));
    answer([{ ok: record("/in/p.mp4") }]);
    await done;
    expect(mediaCache.state.posters["hash-p.mp4"]).toBe("media:/cache/posters/p.jpg");
    expect(native.posters.size).toBe(0);
  });

  it.each([
    [3840, 2160, true],
    [2560, 1440, false],
  ])("with large-video copies on, a %d×%d video gets an optimised copy: %s", async (width, height, copied) => {
    set_pref("autoProxyLarge", true);
    native.importMedia = async () => [{ ok: record("/in/big.mp4", { width, height }) }];
    const {
      ids: [id],
    } = await importPaths(["/in/big.mp4"]);
    await flush();
    expect(native.proxied).toEqual(copied ? [id] : []);
  });
});

describe("optimised copies", () => {
  beforeEach(() => openProject(project([asset("v")]), null));

  it("stores the copy as one undo step and follows its progress", async () => {
    let finish!: (path: string) => void;
    native.makeProxy = () => new Promise((r) => (finish = r));
    const running = makeOptimisedCopy(currentProject()!.assets[0]);
    await flush();
    expect(useEditor.getState().proxying).toEqual({ v: 0 });
    native.progress.forEach((h) => h({ assetId: "other", fraction: 0.9 }));
    native.progress.forEach((h) => h({ assetId: "v", fraction: 0.4 }));
    expect(useEditor.getState().proxying).toEqual({ v: 0.4 });
    finish("/cache/proxies/v.mp4");
    await running;
    expect(currentProject()!.assets[0].proxyPath).toBe("/cache/proxies/v.mp4");
    expect(useEditor.getState()).toMatchObject({ undoLabel: "Optimised copy", proxying: {} });
    expect(native.progress.size).toBe(0);
  });

  it.each([
    [{ code: "cancelled", message: "Cancelled." }, []],
    [{ code: "ffmpeg", message: "The video engine stopped: broken" }, ["The video engine stopped: broken"]],
  ])("a failure %o shows %o", async (error, shown) => {
    native.makeProxy = async () => {
      throw error;
    };
    await makeOptimisedCopy(currentProject()!.assets[0]);
    expect(toasts()).toEqual(shown);
    expect(useEditor.getState()).toMatchObject({ proxying: {}, rev: 0 });
  });
});

it("a placed placeholder video is trimmed to the file's length when its probe arrives", async () => {
  let answer!: (items: unknown[]) => void;
  native.importMedia = () => new Promise((r) => (answer = r));
  const { ids, done } = addMediaPaths(["/in/short.mp4"]);
  placeAssets(ids, null, null);
  expect(find_clip(currentProject()!, currentProject()!.tracks.flatMap((t) => t.clips)[0].id)!.clip.duration).toBe(5);
  await flush();
  answer([{ ok: record("/in/short.mp4", { duration: 2 }) }]);
  await done;
  expect(
    currentProject()!
      .tracks.flatMap((t) => t.clips)
      .map((c) => c.duration),
  ).toEqual([2]);
});

describe("a gesture while a probe answers", () => {
  it.each([
    ["drawn by its holder (a timeline drag)", true],
    ["shown by the store (a slider)", false],
  ])("keeps the probe result and records the gesture onto it, %s", async (_what, quiet) => {
    let answer!: (items: unknown[]) => void;
    native.importMedia = () => new Promise((r) => (answer = r));
    const { ids, done } = addMediaPaths(["/in/two.mp4"]);
    placeAssets(ids, null, null);
    const clipId = currentProject()!.tracks.flatMap((t) => t.clips)[0].id;
    // The press: a marker stands for whatever the gesture changes.
    holdEdit((p) => add_marker(p, 1), { quiet });
    await flush();
    answer([{ ok: record("/in/two.mp4", { duration: 2 }) }]);
    await done;
    if (!quiet) expect(useEditor.getState().project!.markers).toHaveLength(1);
    expect(releaseHeld("Move")).toBe(true);
    const p = currentProject()!;
    expect(p.assets.find((a) => a.id === ids[0])!.hash).toBe("hash-two.mp4");
    expect([find_clip(p, clipId)!.clip.duration, p.markers.length]).toEqual([2, 1]);
    expect(useEditor.getState().project).toBe(p);
    expect(useEditor.getState().undoLabel).toBe("Move");
  });

  it("keeps an undo pressed mid-gesture, and records nothing when the gesture is called off", () => {
    const base = currentProject()!;
    applyEdit((p) => add_marker(p, 4), "Add marker");
    holdEdit((p) => add_marker(p, 1), { quiet: true });
    undo();
    expect(releaseHeld("Move")).toBe(true);
    expect(currentProject()!.markers.map((m) => m.t)).toEqual([1]);
    holdEdit((p) => add_marker(p, 2));
    expect(releaseHeld("Move", { commit: false })).toBe(false);
    expect(useEditor.getState().project).toBe(currentProject());
    expect(currentProject()!.markers).toHaveLength(1);
    expect(base.markers).toHaveLength(0);
  });
});

it("one import is one history row however its probes arrive", async () => {
  const { EMPTY_HISTORY, followHistory } = await import("../src/editor/history");
  const { presentStep } = await import("../src/editor/store");
  const follow = (list: typeof EMPTY_HISTORY, now: number) => {
    const s = useEditor.getState();
    return followHistory(list, presentStep(), s.rev, s.undoLabel, now);
  };
  let list = follow(EMPTY_HISTORY, 0);
  let batchId = "";
  let answer!: (items: unknown[]) => void;
  native.importMedia = (batch) => {
    batchId = batch;
    return new Promise((r) => (answer = r));
  };
  const { done } = addMediaPaths(["/in/a.mp4", "/in/b.mp4"]);
  list = follow(list, 1_000);
  await flush();
  // The probes come one by one, well apart.
  emitProbed(batchId, 0, { ok: record("/in/a.mp4") });
  list = follow(list, 5_000);
  answer([{ ok: record("/in/a.mp4") }, { ok: record("/in/b.mp4") }]);
  await done;
  list = follow(list, 9_000);
  expect(useEditor.getState().history!.steps.map((s) => s.label)).toEqual(["", "Add 2 files"]);
  expect(list.entries.map((e) => e.label)).toEqual(["Open project", "Add 2 files"]);
});

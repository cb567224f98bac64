import type { Asset } from "@fennlow/engine";
import { describe, expect, it } from "vitest";
import { assetFromProbe } from "../src/media/asset_record";
import { MediaCache, filmstripFrames, type MediaServices } from "../src/media/media_cache";

function asset(over: Partial<Asset> = {}): Asset {
  return {
    id: "asset_1",
    kind: "video",
    name: "a.mp4",
    path: "/m/a.mp4",
    hash: "h1",
    size: 1,
    duration: 10,
    hasAudio: true,
    width: 640,
    height: 360,
    ...over,
  };
}

/** Services whose answers the test releases by hand, counting what runs at once. */
function fake(parallelJobs = 2) {
  const calls: { cmd: string; args: unknown[]; ok: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
  let running = 0;
  let peak = 0;
  const held =
    (cmd: string) =>
    (...args: unknown[]) =>
      new Promise<never>((ok, fail) => {
        running++;
        peak = Math.max(peak, running);
        const end = (f: (v: unknown) => void) => (v: unknown) => {
          running--;
          f(v);
        };
        calls.push({ cmd, args, ok: end(ok as (v: unknown) => void), fail: end(fail) });
      });
  const services: MediaServices = {
    filmstrip: held("filmstrip"),
    waveform: held("waveform"),
    posterFrame: held("poster_frame"),
    fileSrc: (p) => "media:" + p,
    prefs: () => ({ parallelJobs, thumbDetail: "standard" }),
  };
  return { services, calls, peak: () => peak };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("media caches", () => {
  it.each([
    [10, 6],
    [0, 1],
    [3, 3],
  ])("with parallelJobs %i at most %i filmstrip or waveform requests run at once", async (jobs, most) => {
    const f = fake(jobs);
    const cache = new MediaCache(f.services);
    for (let i = 0; i < 12; i++) {
      const a = asset({ id: "asset_" + i, hash: "h" + i });
      cache.requestFilmstrip(a);
      cache.requestPeaks(a);
    }
    await tick();
    expect(f.calls.length).toBe(most);
    while (f.calls.length > 0) {
      f.calls.shift()!.ok([]);
      await tick();
    }
    expect(f.peak()).toBe(most);
    expect(Object.values(cache.state.thumbs).every((v) => Array.isArray(v))).toBe(true);
  });

  it.each([
    [{ kind: "video" as const, duration: 1 }, "standard", 4],
    [{ kind: "video" as const, duration: 3600 }, "standard", 60],
    [{ kind: "video" as const, duration: 30 }, "standard", 15],
    [{ kind: "video" as const, duration: 30 }, "low", 8],
    [{ kind: "image" as const, duration: 5 }, "standard", 1],
  ])("a filmstrip of %o (%s) has the right number of frames", (a, detail, frames) => {
    expect(filmstripFrames(a, detail)).toBe(frames);
  });

  it("asks for a filmstrip once, at 108 pixels, and turns its paths into media URLs", async () => {
    const f = fake();
    const cache = new MediaCache(f.services);
    cache.requestFilmstrip(asset());
    cache.requestFilmstrip(asset());
    await tick();
    expect(f.calls.map((c) => [c.cmd, c.args])).toEqual([["filmstrip", ["/m/a.mp4", 5, 108]]]);
    expect(cache.state.thumbs.asset_1).toBe("loading");
    f.calls[0].ok(["/c/1.jpg", "/c/2.jpg"]);
    await tick();
    expect(cache.state.thumbs.asset_1).toEqual(["media:/c/1.jpg", "media:/c/2.jpg"]);
  });

  it.each([
    ["an engine failure is told", { code: "ffmpeg", message: "The video engine stopped: no frames came out" }, false, 1],
    ["a stop because the page went is not", { code: "cancelled", message: "Cancelled." }, false, 0],
    ["a failure of a strip forgotten meanwhile is not", { code: "ffmpeg", message: "x" }, true, 0],
  ])("a failed filmstrip: %s, once", async (_name, error, forget, told) => {
    const f = fake();
    const failures: [string, unknown][] = [];
    const cache = new MediaCache({ ...f.services, filmstripFailed: (a, e) => failures.push([a.id, e]) });
    cache.requestFilmstrip(asset());
    await tick();
    if (forget) cache.forgetMedia("asset_1");
    f.calls[0].fail(error);
    await tick();
    expect(failures).toEqual(told ? [["asset_1", error]] : []);
    // Asked again (a clip drawn again), a failed strip is neither asked for nor told again.
    cache.requestFilmstrip(asset());
    await tick();
    expect(failures.length).toBe(told);
    expect(f.calls.length).toBe(forget ? 2 : 1);
  });

  it("a failed poster request leaves a poster that the import delivered meanwhile", async () => {
    const f = fake();
    const cache = new MediaCache(f.services);
    cache.requestPoster(asset());
    await tick();
    expect(f.calls[0].args).toEqual(["/m/a.mp4", "video", 180, 640 * 360]);
    cache.setPoster("h1", "media:/p/h1.jpg");
    f.calls[0].fail({ code: "ffmpeg", message: "x" });
    await tick();
    expect(cache.posterOf(asset())).toBe("media:/p/h1.jpg");
    // Without another picture a failure is "none".
    cache.requestPoster(asset({ hash: "h2" }));
    await tick();
    f.calls[1].ok(null);
    await tick();
    expect(cache.state.posters.h2).toBe("none");
    expect(cache.posterOf(asset({ hash: "h2" }))).toBeUndefined();
  });

  it("posters run at most 4 at once", async () => {
    const f = fake();
    const cache = new MediaCache(f.services);
    for (let i = 0; i < 9; i++) cache.requestPoster(asset({ hash: "p" + i }));
    await tick();
    expect(f.calls.length).toBe(4);
  });

  it("sounds get no filmstrip or poster, silent videos no peaks, placeholders nothing", async () => {
    const f = fake();
    const cache = new MediaCache(f.services);
    const sound = asset({ kind: "audio", id: "s" });
    cache.requestFilmstrip(sound);
    cache.requestPoster(sound);
    cache.requestPeaks(asset({ hasAudio: false }));
    const placeholder = asset({ hash: "", id: "ph" });
    cache.requestFilmstrip(placeholder);
    cache.requestPeaks(placeholder);
    cache.requestPoster(placeholder);
    cache.requestPeaks(sound);
    await tick();
    expect(f.calls.map((c) => c.cmd)).toEqual(["waveform"]);
    expect(f.calls[0].args).toEqual(["/m/a.mp4", 50]);
  });

  it("forgets and prunes filmstrips and peaks", async () => {
    const f = fake(6);
    const cache = new MediaCache(f.services);
    for (const id of ["a", "b", "c"]) {
      cache.requestFilmstrip(asset({ id }));
      cache.requestPeaks(asset({ id }));
    }
    cache.forgetMedia("a");
    expect(Object.keys(cache.state.thumbs)).toEqual(["b", "c"]);
    expect(cache.pruneMedia(new Set(["b"]))).toBe(2);
    expect(Object.keys(cache.state.peaks)).toEqual(["b"]);
    // A forgotten request that answers late is not brought back.
    await tick();
    for (const c of f.calls) c.ok([]);
    await tick();
    expect(Object.keys(cache.state.thumbs)).toEqual(["b"]);
  });
});

describe("asset records", () => {
  it("copies the probe record under a new asset id", () => {
    const a = assetFromProbe({
      path: "/m/c.mov",
      name: "c.mov",
      kind: "video",
      hash: "f".repeat(64),
      size: 99,
      duration: 2.5,
      startTime: 3.946,
      videoStart: 3.967,
      audioStart: -0.021,
      audioEnd: 2.48,
      width: 1920,
      height: 1080,
      fps: { num: 30000, den: 1001 },
      rotation: 90,
      hasAudio: true,
      audioChannels: 2,
      codec: "h264",
    });
    expect(a.id).toMatch(/^asset_[0-9a-f]{12}$/);
    expect(a).toMatchObject({
      kind: "video",
      name: "c.mov",
      path: "/m/c.mov",
      size: 99,
      duration: 2.5,
      startTime: 3.946,
      videoStart: 3.967,
      audioStart: -0.021,
      audioEnd: 2.48,
      width: 1920,
      height: 1080,
      fps: { num: 30000, den: 1001 },
      rotation: 90,
      hasAudio: true,
      audioChannels: 2,
      codec: "h264",
    });
    const b = assetFromProbe({
      path: "/m/s.wav",
      name: "s.wav",
      kind: "audio",
      hash: "0",
      size: 1,
      duration: 1,
      hasAudio: true,
      startTime: null,
      audioStart: null,
      width: null,
      rotation: 45,
    });
    expect("width" in b || "rotation" in b || "startTime" in b || "audioStart" in b).toBe(false);
  });
});

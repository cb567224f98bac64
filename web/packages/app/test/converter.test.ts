// The converter screen's store against a native side in memory, and its texts.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ConvertJobSnapshot } from "../src/convert/converterStore";
import { setCutMode } from "../src/convert/panelLogic";

const probe = (name: string, over: Record<string, unknown> = {}) => ({
  format: { format_name: "mov,mp4,m4a,3gp,3g2,mj2", duration: "60.0", size: "1000", ...over },
  streams: [
    {
      index: 0,
      codec_type: "video",
      codec_name: "h264",
      width: 1920,
      height: 1080,
      avg_frame_rate: "30/1",
      r_frame_rate: "30/1",
      pix_fmt: "yuv420p",
      field_order: "progressive",
      profile: "High",
    },
    { index: 1, codec_type: "audio", codec_name: "aac", sample_rate: "48000", channels: 2 },
  ],
  name,
});

const native = vi.hoisted(() => {
  const state = {
    broken: new Set<string>(),
    added: [] as unknown[][],
    removed: [] as string[],
    keyframeCalls: [] as [string, number, number][],
    soundCalls: [] as [string, number, number][],
    list: [] as unknown[],
  };
  const snapshot = (job: { id: string; name: string }) => ({
    id: job.id,
    name: job.name,
    state: "queued",
    fraction: 0,
    eta: null,
    speed: 0,
    step: "Waiting",
    output: "",
    sequence: false,
    fellBack: false,
  });
  const backend = {
    detectEncoders: vi.fn(async () => ["libx264", "libx265", "aac", "mjpeg", "png", "libwebp", "gif"]),
    detectFilters: vi.fn(async () => ["subtitles"]),
    mediaInfo: vi.fn(async (path: string) => {
      if (state.broken.has(path)) throw { code: "not_media", message: "That file doesn't look like media Fennlow can use." };
      // A camera's file whose timestamps start an hour in.
      const late = path.includes("late") ? { start_time: "3600.000000" } : {};
      return {
        probe: {
          format: { format_name: "mov,mp4", duration: "60.0", ...late },
          streams: [
            {
              ...late,
              index: 0,
              codec_type: "video",
              codec_name: "h264",
              width: 1920,
              height: 1080,
              avg_frame_rate: "30/1",
              r_frame_rate: "30/1",
              pix_fmt: "yuv420p",
              profile: "High",
            },
            { index: 1, codec_type: "audio", codec_name: "aac", sample_rate: "48000", channels: 2 },
          ],
        },
        size: 5_000_000,
        keyframes: [0, 2, 4],
      };
    }),
    mediaKeyframes: vi.fn(async (path: string, from: number, to: number, stream = "picture") => {
      // The sound's AAC packets, 1024 samples at 48 kHz each.
      if (stream === "sound") {
        state.soundCalls.push([path, from, to]);
        return { keyframes: [20.949333, 20.970667, 20.992, 21.013333], openKeyframes: [] };
      }
      state.keyframeCalls.push([path, from, to]);
      if (path.includes("late")) return { keyframes: [3620, 3622, 3624], openKeyframes: [] };
      // A file whose keyframes after its first open open GOPs.
      return { keyframes: [20, 22, 24], openKeyframes: path.includes("open") ? [22, 24] : [] };
    }),
    filmstrip: vi.fn(async () => ["data:image/jpeg;base64,AAAA"]),
    fileSrc: (p: string) => "http://media/" + p,
    pickMedia: vi.fn(async () => [] as string[]),
    convertAdd: vi.fn(async (jobs: { id: string; name: string }[]) => {
      state.added.push(jobs);
      return jobs.map(snapshot);
    }),
    convertList: vi.fn(async () => state.list),
    convertRemove: vi.fn(async (id: string) => {
      state.removed.push(id);
      return null;
    }),
    convertClear: vi.fn(async () => []),
    convertSetConcurrency: vi.fn(async (n: number) => Math.min(8, Math.max(1, n))),
    convertHold: vi.fn(async () => null),
    convertPickFolder: vi.fn(async () => "/out"),
    onConvertProgress: vi.fn(async () => () => undefined),
  };
  return { state, backend };
});

vi.mock("../src/backend/backend", () => ({ backend: native.backend }));

type Store = typeof import("../src/convert/converterStore");
let m: Store;

beforeEach(async () => {
  vi.resetModules();
  Object.assign(native.state, { broken: new Set(), added: [], removed: [], keyframeCalls: [], soundCalls: [], list: [] });
  m = await import("../src/convert/converterStore");
});

describe("the file list", () => {
  it("adds a dropped file once, loads its facts and a thumbnail, and keeps a broken file with its error", async () => {
    native.state.broken.add("/v/bad.mov");
    await m.addFiles(["/v/a.mov", "/v/a.mov"]);
    await m.addFiles(["/v/a.mov", "/v/bad.mov"]);
    const items = m.converterStore.getState().items;
    expect(items.map((x) => x.name)).toEqual(["a.mov", "bad.mov"]);
    expect(items[0].info?.video?.codec).toBe("h264");
    expect(items[0].thumb).toBe("data:image/jpeg;base64,AAAA");
    expect(items[1]).toMatchObject({ error: "That file doesn't look like media Fennlow can use." });
    expect(items[1].info).toBeUndefined();
  });

  it("moves items, but not past either end", async () => {
    await m.addFiles(["/v/1.mov", "/v/2.mov", "/v/3.mov"]);
    const names = () => m.converterStore.getState().items.map((x) => x.name);
    const [first, , last] = m.converterStore.getState().items;
    m.moveItem(first.id, -1);
    m.moveItem(last.id, 1);
    expect(names()).toEqual(["1.mov", "2.mov", "3.mov"]);
    m.moveItem(first.id, 1);
    expect(names()).toEqual(["2.mov", "1.mov", "3.mov"]);
  });

  it("offers to convert 3 of five files when two failed to load", async () => {
    native.state.broken.add("/v/4.mov");
    native.state.broken.add("/v/5.mov");
    await m.addFiles(["/v/1.mov", "/v/2.mov", "/v/3.mov", "/v/4.mov", "/v/5.mov"]);
    await m.loadCaps();
    expect(m.submitCount(m.converterStore.getState())).toBe(3);
  });
});

describe("settings", () => {
  it("changes only the selected item with a preset, and a manual shared change drops the highlight", async () => {
    await m.addFiles(["/v/1.mov", "/v/2.mov"]);
    const [a] = m.converterStore.getState().items;
    m.selectItem(a.id);
    m.applyPreset("gif");
    let s = m.converterStore.getState();
    expect(s.items[0].own?.container).toBe("gif");
    expect(s.settings.container).toBe("mp4");
    expect(s.presetId).toBe("smaller");
    m.selectItem(null);
    m.updateSettings((x) => (x.rotate = 90));
    s = m.converterStore.getState();
    expect(s.presetId).toBeNull();
    expect(m.currentSettings(s).rotate).toBe(90);
  });

  it("carries the cut and turn over a preset", () => {
    m.updateSettings((x) => {
      x.trim = { start: 1, end: 4 };
      x.rotate = 180;
    });
    m.applyPreset("web");
    const s = m.converterStore.getState().settings;
    expect(s).toMatchObject({ trim: { start: 1, end: 4 }, rotate: 180, container: "mp4", audio: { codec: "aac", kbps: 160 } });
  });

  it("resets to the starting preset when leaving a poster, but keeps picture formats from convert to join", () => {
    m.setOperation("poster");
    expect(m.converterStore.getState().settings.container).toBe("jpg");
    m.setOperation("convert");
    expect(m.converterStore.getState()).toMatchObject({ op: "convert", settings: { container: "mp4", video: { codec: "hevc" } } });
    m.updateSettings((x) => (x.container = "png"));
    m.setOperation("merge");
    expect(m.converterStore.getState().settings.container).toBe("png");
  });

  it.each(["gif", "social", "web"])("makes a poster after the %s preset at the full size its panel names", async (preset) => {
    await m.addFiles(["/v/a.mov"]);
    await m.loadCaps();
    m.applyPreset(preset);
    m.setOperation("poster");
    expect(m.converterStore.getState().settings.size).toBeUndefined();
    await m.submitConversion();
    const job = native.state.added[0][0] as { steps: { args: string[] }[] };
    expect(job.steps[0].args.join(" ")).not.toMatch(/scale=/);
  });

  it("keeps a poster width the panel offers through the contact sheet and back", () => {
    m.setOperation("poster");
    m.updateSettings((x) => (x.size = { width: 640, height: 0, fit: "fit" }));
    m.setOperation("sheet");
    m.setOperation("poster");
    expect(m.converterStore.getState().settings.size).toEqual({ width: 640, height: 0, fit: "fit" });
  });
});

describe("submitting and the queue", () => {
  it("asks for keyframes around a fast cut, sends every job in one call and files refusals by item", async () => {
    await m.addFiles(["/v/a.mov"]);
    await m.loadCaps();
    m.updateSettings((x) => {
      x.video.codec = "copy";
      x.audio.codec = "copy";
      x.size = undefined;
      x.cut = "fast";
      x.trim = { start: 21, end: 50 };
    });
    const added = await m.submitConversion();
    expect(added).toBe(1);
    expect(native.state.keyframeCalls).toEqual([["/v/a.mov", 0, 80]]);
    const job = native.state.added[0][0] as { id: string; steps: { args: string[] }[] };
    // Four frames before the key frame at 20 s, up to which the copy drops what it reads.
    expect(job.steps[0].args.slice(0, 2)).toEqual(["-ss", "19.866667"]);
    const state = m.converterStore.getState();
    expect(state.jobs.map((j) => j.id)).toEqual([job.id]);
    expect(state.requests[job.id]).toBe(job);
    // The cut starts a second early; the queue row says so.
    expect(state.notes).toEqual({ [job.id]: ["A fast cut starts on a keyframe, 1 s before the mark."] });
  });

  it("asks for the key frames around a cut in the file's own timestamps and counts them from its first picture", async () => {
    await m.addFiles(["/v/late.mov"]);
    await m.loadCaps();
    m.updateSettings((x) => {
      x.video.codec = "copy";
      x.audio.codec = "copy";
      x.size = undefined;
      x.cut = "fast";
      x.trim = { start: 21, end: 50 };
    });
    expect(await m.submitConversion()).toBe(1);
    expect(native.state.keyframeCalls).toEqual([["/v/late.mov", 3591, 3680]]);
    const job = native.state.added[0][0] as { id: string; steps: { args: string[] }[] };
    expect(job.steps[0].args.slice(0, 2)).toEqual(["-ss", "19.866667"]);
    expect(m.converterStore.getState().notes).toEqual({ [job.id]: ["A fast cut starts on a keyframe, 1 s before the mark."] });
  });

  it("copies a fast cut of the sound alone into M4A from the sound's packet at or before the mark, and says so", async () => {
    await m.addFiles(["/v/a.mov"]);
    await m.loadCaps();
    m.updateSettings((x) => {
      x.container = "m4a";
      x.trim = { start: 21, end: 50 };
    });
    m.updateSettings((x) => setCutMode(x, "fast"));
    expect(m.itemProblems(m.converterStore.getState())).toEqual({});
    expect(await m.submitConversion()).toBe(1);
    expect(native.state.soundCalls).toEqual([["/v/a.mov", 20, 21.5]]);
    expect(native.state.keyframeCalls).toEqual([]);
    const job = native.state.added[0][0] as { id: string; steps: { args: string[] }[] };
    expect(job.steps[0].args.slice(0, 6)).toEqual(["-ss", "20.9918", "-i", "/v/a.mov", "-map", "0:1"]);
    expect(m.converterStore.getState().notes).toEqual({
      [job.id]: ["A fast cut of the sound alone starts on one of its packets, 0.008 s before the mark."],
    });
  });

  it("re-encodes the whole smart cut of a file whose keyframes around the cut open open GOPs", async () => {
    await m.addFiles(["/v/a.mov", "/v/open.mov"]);
    await m.loadCaps();
    m.updateSettings((x) => {
      x.size = undefined;
      x.trim = { start: 21, end: 25 };
    });
    m.updateSettings((x) => {
      x.video.codec = "copy";
      x.audio.codec = "copy";
      x.cut = "smart";
    });
    expect(await m.submitConversion()).toBe(2);
    const [closed, open] = native.state.added[0] as { name: string; steps: { label: string }[] }[];
    expect(closed.steps.map((x) => x.label)).toEqual(["Re-encoding the edges", "Copying the middle", "Re-encoding the edges", "Joining"]);
    expect(open.steps.map((x) => x.label)).toEqual(["Re-encoding the cut"]);
  });

  it("leaves the file list's state alone when nothing is refused, and answers problems for the settings as they are", async () => {
    await m.addFiles(["/v/a.mov", "/v/b.mov"]);
    await m.loadCaps();
    const before = m.converterStore.getState();
    const problems = m.itemProblems(before);
    expect(problems).toEqual({});
    expect(m.itemProblems(m.converterStore.getState())).toBe(problems);
    expect(await m.submitConversion()).toBe(2);
    const after = m.converterStore.getState();
    expect(after.refused).toBe(before.refused);
    expect(after.items).toBe(before.items);
    // A setting no encoder here can write shows at once, and goes again when undone.
    m.updateSettings((x) => {
      x.container = "webm";
      x.video.codec = "vp9";
    });
    const bad = m.itemProblems(m.converterStore.getState());
    expect(Object.keys(bad).sort()).toEqual(after.items.map((x) => x.id).sort());
    expect(m.submitCount(m.converterStore.getState())).toBe(0);
    expect(await m.submitConversion()).toBe(0);
    expect(Object.keys(m.converterStore.getState().refused).length).toBe(2);
    m.updateSettings((x) => {
      x.container = "mp4";
      x.video.codec = "h264";
    });
    expect(m.itemProblems(m.converterStore.getState())).toEqual({});
    expect(await m.submitConversion()).toBe(2);
    expect(m.converterStore.getState().refused).toEqual({});
  });

  it("sends the requests compiled ahead of the press under new ids, and compiles at the press after a change", async () => {
    vi.useFakeTimers();
    try {
      await m.addFiles(["/v/a.mov", "/v/b.mov"]);
      await m.loadCaps();
      vi.runAllTimers();
      expect(await m.submitConversion()).toBe(2);
      expect(await m.submitConversion()).toBe(2);
      m.updateSettings((x) => (x.container = "mkv"));
      expect(await m.submitConversion()).toBe(2);
      const [first, second, third] = native.state.added as { id: string; extension: string; steps: unknown[] }[][];
      const ids = [...first, ...second, ...third].map((j) => j.id);
      expect(new Set(ids).size).toBe(6);
      // The same compiled steps, not compiled again, until the settings changed.
      expect(second.map((j) => j.steps)).toEqual(first.map((j) => j.steps));
      second.forEach((j, i) => expect(j.steps).toBe(first[i].steps));
      expect(third.map((j) => j.extension)).toEqual(["mkv", "mkv"]);
      expect(Object.keys(m.converterStore.getState().requests).sort()).toEqual([...ids].sort());
    } finally {
      vi.useRealTimers();
    }
  });

  it("retries a cancelled job under a new id with the same request", async () => {
    await m.addFiles(["/v/a.mov"]);
    await m.submitConversion();
    const old = m.converterStore.getState().jobs[0];
    m.applyJobSnapshot({ ...old, state: "cancelled", step: "Cancelled" });
    await m.retryConversion(old.id);
    const jobs = m.converterStore.getState().jobs;
    expect(jobs).toHaveLength(1);
    expect(jobs[0].id).not.toBe(old.id);
    expect(native.state.removed).toEqual([old.id]);
    const [first, second] = native.state.added as { id: string; steps: unknown }[][];
    expect(second[0].steps).toEqual(first[0].steps);
  });

  it("keeps a job's notes with it when it was compiled ahead of the press and when it is retried", async () => {
    vi.useFakeTimers();
    try {
      await m.addFiles(["/v/a.mov"]);
      await m.loadCaps();
      m.updateSettings((x) => (x.size = { width: 1080, height: 1920, fit: "smart" }));
      vi.runAllTimers();
      await m.submitConversion();
    } finally {
      vi.useRealTimers();
    }
    const smart = ["Smart fit puts the picture on a blurred copy of itself."];
    const old = m.converterStore.getState().jobs[0];
    expect(m.converterStore.getState().notes[old.id]).toEqual(smart);
    m.applyJobSnapshot({ ...old, state: "failed", step: "" });
    await m.retryConversion(old.id);
    const again = m.converterStore.getState().jobs[0];
    expect(again.id).not.toBe(old.id);
    expect(m.converterStore.getState().notes[again.id]).toEqual(smart);
  });

  it("shows the queue the native side answers after reopening, and keeps its own list when it answers nothing", async () => {
    const snap: ConvertJobSnapshot = {
      id: "j1",
      name: "a.mov",
      state: "running",
      fraction: 0.5,
      eta: 3,
      speed: 1,
      step: "Encoding",
      output: "/o/a.mp4",
      sequence: false,
      fellBack: false,
    };
    native.state.list = [snap];
    await m.watchConvertQueue();
    expect(m.converterStore.getState().jobs).toEqual([snap]);
    native.state.list = [];
    await m.watchConvertQueue();
    expect(m.converterStore.getState().jobs).toEqual([snap]);
    expect(native.backend.onConvertProgress).toHaveBeenCalledTimes(1);
  });

  it("says a refused output folder is the problem, and passes other failures on", async () => {
    native.backend.convertPickFolder.mockRejectedValueOnce({ code: "path_not_allowed", message: "Fennlow can't open that file." });
    await expect(m.pickOutputFolder()).rejects.toMatchObject({
      message: "Fennlow can't save converted files in that folder. Choose another one.",
    });
    native.backend.convertPickFolder.mockRejectedValueOnce({ code: "platform", message: "No dialog here." });
    await expect(m.pickOutputFolder()).rejects.toMatchObject({ message: "No dialog here." });
    expect(m.converterStore.getState().folder).toBeNull();
    await m.pickOutputFolder();
    expect(m.converterStore.getState().folder).toBe("/out");
  });

  it("stores the concurrency the native side applied", async () => {
    await m.setConcurrency(12);
    expect(m.converterStore.getState().concurrency).toBe(8);
  });
});

describe("texts", () => {
  it.each([
    [undefined, "Working out the time left"],
    [4, "Almost done"],
    [50, "About 50 seconds left"],
    [6, "About 5 seconds left"],
    [90, "About 2 minutes left"],
    [60, "About 1 minute left"],
    [3700, "About 1 h 2 min left"],
    [7170, "About 2 h 0 min left"],
    [7169, "About 1 h 59 min left"],
  ])("time left %s → %s", async (s, text) => {
    const f = await import("../src/convert/format");
    expect(f.timeLeftText(s)).toBe(text);
  });

  it("writes clock times and sizes", async () => {
    const f = await import("../src/convert/format");
    expect([f.clockText(65.4), f.clockText(3725), f.clockText(-3)]).toEqual(["1:05", "1:02:05", "0:00"]);
    expect([f.sizeText(2_345_000_000), f.sizeText(400_000), f.sizeText(1_600_000), f.sizeText(10)]).toEqual([
      "2.3 GB",
      "400 KB",
      "2 MB",
      "1 KB",
    ]);
  });

  it("writes a job's line and the queue's status", async () => {
    const f = await import("../src/convert/format");
    const job = (over: Partial<ConvertJobSnapshot>): ConvertJobSnapshot => ({
      id: "j",
      name: "a.mov",
      state: "running",
      fraction: 0.25,
      eta: 50,
      speed: 1.5,
      step: "Encoding",
      output: "",
      sequence: false,
      fellBack: false,
      ...over,
    });
    expect(f.jobLine(job({}), 25)).toBe("Encoding · 25% · 1.5x · About 50 seconds left");
    expect(f.jobLine(job({ eta: null, speed: 0 }), 25)).toBe("Encoding · 25% · Working out the time left");
    expect(f.jobLine(job({ state: "paused" }), 40)).toBe("Paused at 40%");
    expect(f.jobLine(job({ state: "done", bytes: 3_000_000, fellBack: true }), 100)).toBe("3 MB · made in software");
    expect(f.jobLine(job({ state: "done" }), 100)).toBe("Done");
    expect(f.queueStatus([job({}), job({ eta: 90 }), job({ state: "queued" })], false)).toBe(
      "2 converting, 1 waiting · about 2 minutes left",
    );
    expect(f.queueStatus([job({ state: "done" }), job({ state: "failed" })], true)).toBe("Paused");
    expect(f.queueStatus([job({ state: "done" }), job({ state: "failed" })], false)).toBe("1 of 2 done");
  });

  it("sums a file up in one line", async () => {
    const f = await import("../src/convert/format");
    const { parseMediaInfo } = await import("@fennlow/engine");
    const info = parseMediaInfo(probe("a"), "/v/a.mov", 5_000_000, []);
    expect(f.mediaSummary(info)).toBe("1920×1080 · H.264 · 1:00 · 5 MB");
  });
});

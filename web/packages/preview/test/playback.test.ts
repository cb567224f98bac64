// The transport and clock with a hand-driven wall clock and animation frames, a fake audio
// context, and the store it writes; the PCM cache's windows and budget; the automatic copies.
import { FRAME_STAMP_TOLERANCE, make_clip, new_project, type Asset, type Project } from "@fennlow/engine";
import { describe, expect, it, vi } from "vitest";
import { PlaybackClock, type TransportState } from "../src/playback/clock";
import { PCM_BUDGET, PcmCache, paddedRange, pcmWindow } from "../src/sound/pcm_cache";
import { AutoProxies, autoCopies, isHeavy, playedPath } from "../src/viewer/auto_proxy";
import { renderScale, lumaHistogram } from "../src/viewer/viewer";
import { fadeGainAt, compressorRatio } from "../src/sound/chain";
import { isSmooth, MediaPool } from "../src/sound/pool";

function projectOf(seconds: number): Project {
  const p = new_project({ name: "t", fps: { num: 25, den: 1 } });
  p.tracks[0].clips.push(make_clip({ id: "clip_1", name: "c", start: 0, duration: seconds, colour: "#ff0000" }));
  return p;
}

/** A clock over a plain state, with time and frames moved by the test. */
function rig(seconds = 10, over: Partial<TransportState> = {}) {
  const state: TransportState = {
    project: projectOf(seconds),
    playing: false,
    rate: 1,
    playhead: 0,
    inPoint: null,
    outPoint: null,
    ...over,
  };
  let now = 1000;
  let frames: (() => void)[] = [];
  let loop = false;
  const clock = new PlaybackClock(
    { get: () => state, set: (p) => Object.assign(state, p), setPlayheadFast: (t) => (state.playhead = t), loop: () => loop },
    { now: () => now, requestFrame: (f) => frames.push(f), cancelFrame: () => (frames = []) },
  );
  const advance = (ms: number, step = 16) => {
    for (let done = 0; done < ms; done += step) {
      now += step;
      if (audio && audio.state === "running" && !stalled) audio.currentTime += step / 1000;
      const run = frames;
      frames = [];
      for (const f of run) f();
    }
  };
  let audio: { state: string; currentTime: number } | null = null;
  let stalled = false;
  return {
    state,
    clock,
    advance,
    withAudio() {
      audio = { state: "running", currentTime: 5 };
      clock.setAudioContextGetter(() => audio as unknown as AudioContext);
      return audio;
    },
    stall: () => (stalled = true),
    setLoop: (on: boolean) => (loop = on),
    now: () => now,
  };
}

describe("transport and clock", () => {
  it("moves the playhead by the wall clock without sound and stops at the end", () => {
    const r = rig(1);
    r.clock.play();
    expect(r.state.playing).toBe(true);
    r.advance(500);
    expect(r.state.playhead).toBeGreaterThan(0.4);
    expect(r.state.playhead).toBeLessThan(0.55);
    r.advance(1000);
    expect(r.state).toMatchObject({ playing: false, rate: 1, playhead: 1 });
  });

  it("follows the audio clock, starting it a little ahead", () => {
    const r = rig();
    const audio = r.withAudio();
    r.clock.play();
    r.advance(16);
    expect(r.clock.isStarting()).toBe(false);
    expect(r.clock.anchoredToAudio()).toBe(true);
    // The audio clock runs at half speed: the playhead follows it, not the wall.
    for (let i = 0; i < 60; i++) {
      audio.currentTime += 0.008 - 0.016;
      r.advance(16);
    }
    expect(r.state.playhead).toBeGreaterThan(0.4);
    expect(r.state.playhead).toBeLessThan(0.5);
    expect(r.clock.audioTimeFor(1)!.when).toBeCloseTo(audio.currentTime + (1 - r.state.playhead), 1);
  });

  it("falls back to the wall clock when the sound output stalls", () => {
    const r = rig();
    r.withAudio();
    r.clock.play();
    r.advance(500);
    const before = r.state.playhead;
    r.stall();
    r.advance(300);
    expect(r.clock.anchoredToAudio()).toBe(false);
    r.advance(500);
    expect(r.state.playhead).toBeGreaterThan(before + 0.4);
  });

  it("keeps to the playing picture without sound, and to the sound with it", () => {
    for (const sound of [false, true]) {
      const r = rig();
      if (sound) r.withAudio();
      // The video runs at 0.8 of real time and starts 0.1 s late.
      const started = r.now();
      r.clock.setPictureTime(() => Math.max(0, ((r.now() - started) / 1000 - 0.1) * 0.8));
      r.clock.play();
      r.advance(1000);
      const shown = ((r.now() - started) / 1000 - 0.1) * 0.8;
      if (sound) expect(r.state.playhead).toBeGreaterThan(shown + 0.15);
      else expect(Math.abs(r.state.playhead - shown)).toBeLessThanOrEqual(0.04 + 0.016);
    }
  });

  it("waits for the media to roll, at most 350 ms", () => {
    const r = rig();
    r.clock.setRollingTest(() => false);
    r.clock.play();
    r.advance(300);
    expect(r.clock.isStarting()).toBe(true);
    expect(r.state.playhead).toBe(0);
    r.advance(100);
    expect(r.clock.isStarting()).toBe(false);
  });

  it.each([
    { playhead: 10, inPoint: null, from: 0 },
    { playhead: 9.995, inPoint: null, from: 0 },
    { playhead: 10, inPoint: 2, from: 2 },
    { playhead: 4, inPoint: 2, from: 4 },
  ])("plays from $from with the playhead at $playhead and in point $inPoint", ({ playhead, inPoint, from }) => {
    const r = rig(10, { playhead, inPoint });
    r.clock.play();
    expect(r.state.playhead).toBe(from);
  });

  it("stops exactly at the out point", () => {
    const r = rig(10, { playhead: 1, outPoint: 1.5 });
    r.clock.play();
    r.advance(1000);
    expect(r.state).toMatchObject({ playing: false, playhead: 1.5 });
  });

  it("loops the range when looping is on", () => {
    const r = rig(10, { playhead: 1, inPoint: 1, outPoint: 1.5 });
    r.setLoop(true);
    r.clock.play();
    r.advance(700);
    expect(r.state.playing).toBe(true);
    expect(r.state.playhead).toBeGreaterThanOrEqual(1);
    expect(r.state.playhead).toBeLessThan(1.5);
  });

  it("shuttles: forward doubles up to 8, backward reverses, and pausing snaps to a frame", () => {
    const r = rig(100, { playhead: 50 });
    r.clock.shuttle(1);
    const rates = [r.state.rate];
    for (let i = 0; i < 4; i++) {
      r.clock.shuttle(1);
      rates.push(r.state.rate);
    }
    expect(rates).toEqual([1, 2, 4, 8, 8]);
    r.clock.shuttle(-1);
    expect(r.state.rate).toBe(-1);
    r.advance(333);
    expect(r.state.playhead).toBeLessThan(50);
    r.clock.shuttle(0);
    expect(r.state.playing).toBe(false);
    expect(Math.abs(r.state.playhead * 25 - Math.round(r.state.playhead * 25))).toBeLessThan(1e-9);
  });

  it("steps frames and stays within the project", () => {
    const r = rig(1, { playhead: 0.48 });
    r.clock.step(1);
    expect(r.state.playhead).toBeCloseTo(0.52, 9);
    r.clock.step(-2);
    expect(r.state.playhead).toBeCloseTo(0.44, 9);
    r.clock.step(-100);
    expect(r.state.playhead).toBe(0);
    r.clock.step(1000);
    expect(r.state.playhead).toBe(1);
  });
});

describe("PCM cache", () => {
  const stereo = (seconds: number, rate: number) => new Float32Array(Math.round(seconds * rate) * 2);
  const make = (d: Float32Array, rate: number) => ({ length: d.length / 2, duration: d.length / 2 / rate, data: d });

  it("pads ranges onto a quarter-second grid", () => {
    expect(paddedRange(1.1, 3.3)).toEqual([0.5, 4]);
    expect(paddedRange(0.2, 0.3)).toEqual([0, 1]);
  });

  it("keeps a three-hour sound within its budget, at most two decodes at once", async () => {
    const rate = 1000;
    let running = 0;
    let peak = 0;
    const decoded: number[] = [];
    const budget = 10 * 60 * rate * 8; // ten minutes of stereo floats
    const cache = new PcmCache(
      async (_p, r, start, duration) => {
        running++;
        peak = Math.max(peak, running);
        await new Promise((ok) => setTimeout(ok, 1));
        running--;
        decoded.push(start);
        return stereo(duration, r);
      },
      make,
      () => {},
      budget,
    );
    // Windows of a minute walked over three hours.
    for (let m = 0; m < 180; m++) {
      expect(cache.lookup("/long.wav", m * 60, m * 60 + 60, rate)).toBeUndefined();
      while (cache.decoding > 0) await new Promise((ok) => setTimeout(ok, 2));
      expect(cache.bytes).toBeLessThanOrEqual(budget);
    }
    expect(peak).toBeLessThanOrEqual(2);
    expect(decoded.length).toBe(180);
    // The last window is there; the first went to make room.
    expect(cache.lookup("/long.wav", 179 * 60, 179 * 60 + 60, rate)).toBeDefined();
    expect(cache.lookup("/long.wav", 0, 60, rate)).toBeUndefined();
  });

  it.each([
    ["a short range, whole", [2, 20], 10, [2, 20]],
    ["a range of one window, whole", [0, 30], 29, [0, 30]],
    ["an hour at its start", [0, 3600], 0, [0, 30]],
    ["an hour within", [0, 3600], 75, [60, 90]],
    ["an hour at its end", [0, 3600], 3600, [3570, 3600]],
    ["an hour before its start", [0, 3600], -5, [0, 30]],
    ["a long clip's first window, cut to it", [100, 1000], 100, [100, 120]],
    ["a long clip's last window, cut to it", [100, 1000], 995, [990, 1000]],
  ] as const)("keeps %s", (_what, [from, to], at, window) => {
    expect(pcmWindow(from, to, at)).toEqual(window);
  });

  /** A cache over a decoder that records what it was asked and answers once let go. */
  function recorded(budget: number, rate: number) {
    const asked: [number, number][] = [];
    let held: (() => void)[] | null = null;
    const cache = new PcmCache(
      async (_p, r, start, duration) => {
        asked.push([start, duration]);
        if (held) await new Promise<void>((go) => held!.push(go));
        else await new Promise((ok) => setTimeout(ok, 1));
        return stereo(duration, r);
      },
      make,
      () => {},
      budget,
    );
    const settle = async () => {
      while (cache.decoding > 0) await new Promise((ok) => setTimeout(ok, 1));
    };
    const hold = () => (held = []);
    const release = async () => {
      while (held?.length || cache.decoding > 0) {
        for (const go of held?.splice(0) ?? []) go();
        await new Promise((ok) => setTimeout(ok, 1));
      }
      held = null;
    };
    return { cache, asked, settle, hold, release };
  }

  it("decodes an hour-long sound in windows around where it plays, each once, and nothing more while it idles", async () => {
    const rate = 1000;
    // Less than the whole hour (28.8 MB at this rate): a whole decode would be dropped as it came.
    const budget = 10_000_000;
    const { cache, asked, settle } = recorded(budget, rate);
    // A minute played, a frame at a time, asking for what plays now and 12 s ahead.
    for (let at = 0; at <= 60; at += 0.04) {
      cache.lookup("/talk.m4a", 0, 3600, rate, Math.min(3600, at + 12));
      cache.lookup("/talk.m4a", 0, 3600, rate, at);
      await settle();
    }
    // Then idle at the minute for many frames.
    for (let frame = 0; frame < 2000; frame++) expect(cache.lookup("/talk.m4a", 0, 3600, rate, 60)).toBeDefined();
    await settle();
    expect(asked).toEqual([
      [0, 30.5],
      [29.5, 31],
      [59.5, 31],
    ]);
    expect(cache.bytes).toBeLessThanOrEqual(budget);
    expect(cache.lookup("/talk.m4a", 0, 3600, rate, 45)).toMatchObject({ start: 29.5 });
  });

  it("decodes only the last few windows a playhead dragged across a long sound asked for", async () => {
    const rate = 1000;
    const { cache, asked, hold, release } = recorded(PCM_BUDGET, rate);
    hold();
    for (let at = 0; at < 3600; at += 17) cache.lookup("/talk.m4a", 0, 3600, rate, at);
    await release();
    // The two that started at once, then the eight asked for last, the latest first.
    expect(asked.length).toBe(10);
    expect(asked[2]).toEqual([3569.5, 31]);
    expect(cache.lookup("/talk.m4a", 0, 3600, rate, 3590)).toBeDefined();
  });

  it("remembers a failed decode and never retries it", async () => {
    let calls = 0;
    const cache = new PcmCache(async () => {
      calls++;
      return new Float32Array(0);
    }, make);
    cache.lookup("/bad.mp4", 0, 5, 48000);
    await new Promise((ok) => setTimeout(ok, 5));
    expect(cache.failed("/bad.mp4", 0, 5, 48000)).toBe(true);
    cache.lookup("/bad.mp4", 0, 5, 48000);
    await new Promise((ok) => setTimeout(ok, 5));
    expect(calls).toBe(1);
  });
});

function video(over: Partial<Asset> = {}): Asset {
  return {
    id: "asset_v",
    kind: "video",
    name: "v.mov",
    path: "/m/v.mov",
    hash: "hv",
    size: 1,
    duration: 10,
    hasAudio: false,
    width: 1920,
    height: 1080,
    fps: { num: 30000, den: 1001 },
    codec: "h264",
    ...over,
  };
}

describe("automatic optimised copies", () => {
  it.each([
    [{}, false],
    [{ height: 1090 }, true],
    [{ width: 3840, height: 2160 }, true],
    [{ fps: { num: 60, den: 1 } }, false],
    [{ fps: { num: 120, den: 1 } }, true],
    [{ codec: "ProRes" }, true],
    [{ codec: "prores", proxyPath: "/p.mp4" }, false],
    [{ codec: "prores", proxyPath: "/cache/proxies/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-v2.mp4" }, false],
    // A copy made by an older count is none: a new one is made.
    [{ codec: "prores", proxyPath: "/cache/proxies/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.mp4" }, true],
    [{ kind: "audio" as const, width: 4000, height: 4000 }, false],
  ])("%o is heavy: %s", (over, heavy) => {
    expect(isHeavy(video(over))).toBe(heavy);
  });

  it("makes one copy at a time, only while stopped, and plays it at once", async () => {
    const a = video({ id: "a1", hash: "ha", codec: "prores" });
    const b = video({ id: "a2", hash: "hb", width: 3840, height: 2160 });
    const light = video({ id: "a3", hash: "hc" });
    const project = projectOf(5);
    project.assets = [a, b, light];
    for (const [i, asset] of [a, b, light].entries()) {
      project.tracks[0].clips.push({ ...project.tracks[0].clips[0], id: "c" + i, assetId: asset.id, colour: undefined, start: 5 + i });
    }
    let playing = true;
    const calls: string[] = [];
    let running = 0;
    let handler: ((e: { assetId: string; fraction: number }) => void) | null = null;
    const progress: [string, number | undefined][] = [];
    const release: (() => void)[] = [];
    const auto = new AutoProxies({
      makeProxy: (id) =>
        new Promise((ok) => {
          calls.push(id);
          running++;
          expect(running).toBe(1);
          expect(playing).toBe(false);
          release.push(() => {
            running--;
            ok("/cache/proxies/" + id + ".mp4");
          });
        }),
      onProgress: async (h) => {
        handler = h;
        return () => (handler = null);
      },
      playing: () => playing,
      project: () => project,
      missing: () => [],
      setProgress: (id, f) => progress.push([id, f]),
      sleep: () => new Promise((ok) => setTimeout(ok, 1)),
    });
    auto.scan(project);
    auto.scan(project);
    await new Promise((ok) => setTimeout(ok, 20));
    expect(calls).toEqual([]);
    playing = false;
    await new Promise((ok) => setTimeout(ok, 20));
    expect(calls).toEqual(["a1"]);
    handler!({ assetId: "a1", fraction: 0.51 });
    handler!({ assetId: "a1", fraction: 0.52 });
    handler!({ assetId: "other", fraction: 0.9 });
    release.shift()!();
    await new Promise((ok) => setTimeout(ok, 20));
    expect(playedPath(a)).toBe("/cache/proxies/a1.mp4");
    expect(calls).toEqual(["a1", "a2"]);
    release.shift()!();
    await new Promise((ok) => setTimeout(ok, 20));
    expect(progress).toEqual([
      ["a1", 0],
      ["a1", 0.5],
      ["a1", undefined],
      ["a2", 0],
      ["a2", undefined],
    ]);
    expect(playedPath(light)).toBe(light.path);
    expect(Object.keys(autoCopies.get().paths)).toEqual(["ha", "hb"]);
  });

  it.each([
    ["a copy made", () => Promise.resolve("/cache/proxies/hd.mp4"), "done"],
    ["a failure", () => Promise.reject({ code: "ffmpeg", message: "The video engine stopped." }), "failed"],
    ["a cancellation", () => Promise.reject({ code: "cancelled", message: "Cancelled." }), "cancelled"],
  ] as const)("tells how the job ended after %s, before its progress entry goes", async (_name, answer, how) => {
    const heavy = video({ id: "a4", hash: "hd-" + how, codec: "prores" });
    const project = projectOf(5);
    project.assets = [heavy];
    project.tracks[0].clips.push({ ...project.tracks[0].clips[0], id: "c4", assetId: heavy.id, colour: undefined });
    const said: unknown[][] = [];
    const auto = new AutoProxies({
      makeProxy: () => answer(),
      onProgress: async () => () => {},
      playing: () => false,
      project: () => project,
      missing: () => [],
      setProgress: (id, f) => said.push(["progress", id, f]),
      ended: (id, h) => said.push(["ended", id, h]),
    });
    auto.scan(project);
    await expect.poll(() => said.length).toBe(3);
    expect(said).toEqual([
      ["progress", "a4", 0],
      ["ended", "a4", how],
      ["progress", "a4", undefined],
    ]);
  });
});

describe("viewer rules", () => {
  it.each([
    ["full", 2000, 1, 1920, 1],
    ["half", 2000, 1, 1920, 0.5],
    ["full", 400, 1, 1920, 0.25],
    ["half", 400, 1, 1920, 0.25],
    ["quarter", 3000, 2, 1920, 0.25],
  ] as const)("%s quality in a %d px panel (ratio %d) renders a %d wide project at %d", (q, w, dpr, pw, scale) => {
    expect(renderScale(q, w, dpr, pw)).toBe(scale);
  });

  it("bins luma into 64 bins over the largest", () => {
    const px = new Uint8Array([0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255]);
    const h = lumaHistogram(px);
    expect(h[0]).toBe(1);
    expect(h[63]).toBe(0.5);
    expect(h[32]).toBe(0.5);
  });

  it("sound chain: a lone fade only changes the gain, and a compressor ratio is at most 20", () => {
    const ops = [{ op: "fade" as const, fadeIn: 1, fadeOut: 1, curve: "tri" as const }];
    expect(fadeGainAt(ops, 0.5, 4)).toBeCloseTo(0.5);
    expect(fadeGainAt(ops, 2, 4)).toBe(1);
    expect(fadeGainAt(ops, 3.75, 4)).toBeCloseTo(0.25);
    expect(compressorRatio(40)).toBe(20);
  });

  it.each([
    [{}, 1, true],
    [{ reverse: true }, 1, false],
    [{ freeze: true }, 1, false],
    [{ speed: 16 }, 2, false],
    [{}, -1, false],
    [{ speed: 2 }, 1, true],
  ])("clip %o at rate %d plays smoothly: %s", (over, rate, smooth) => {
    const clip = { ...projectOf(1).tracks[0].clips[0], ...over } as Project["tracks"][0]["clips"][0];
    expect(isSmooth(clip, rate)).toBe(smooth);
  });
});

describe("the media pool's sound graph", () => {
  /** A stand-in audio context that counts how many were made. */
  function fakeAudio() {
    const made = { count: 0 };
    const node = () => ({
      connect: () => undefined,
      disconnect: () => undefined,
      gain: { value: 1, setValueAtTime: () => undefined, setTargetAtTime: () => undefined },
      channelCount: 2,
      channelCountMode: "max",
      fftSize: 0,
    });
    class FakeContext {
      state = "suspended";
      currentTime = 0;
      sampleRate = 48000;
      destination = node();
      constructor() {
        made.count++;
      }
      createGain = node;
      createChannelSplitter = node;
      createAnalyser = node;
      resume = async () => undefined;
      close = async () => undefined;
    }
    return { made, FakeContext };
  }

  it.each([
    ["stopped, before the first whole picture", false, false, 0],
    ["stopped, once a whole picture was drawn", false, true, 1],
    ["playing", true, false, 1],
  ])("is built %s", async (_what, playing, pictured, contexts) => {
    const { made, FakeContext } = fakeAudio();
    const saved = (globalThis as { AudioContext?: unknown }).AudioContext;
    (globalThis as { AudioContext?: unknown }).AudioContext = FakeContext;
    try {
      const r = rig(10);
      let redraws = 0;
      const pool = new MediaPool({
        redraw: () => redraws++,
        unplayable: () => undefined,
        urlOf: () => "",
        pathOf: (a) => a.path,
        decode: async () => new Float32Array(0),
        clock: r.clock,
      });
      if (pictured) {
        pool.allowSound();
        // The graph is built on the next picture, not within the one that was just drawn.
        expect(made.count).toBe(0);
        await new Promise((ok) => setTimeout(ok, 0));
        expect(redraws).toBe(1);
      }
      const p = r.state.project!;
      p.assets.push({ id: "a_sound", kind: "audio", name: "a", path: "/m/a", hasAudio: true, duration: 5 } as Asset);
      pool.sync(p, 0, playing, 1);
      expect(made.count).toBe(contexts);
      pool.dispose();
    } finally {
      (globalThis as { AudioContext?: unknown }).AudioContext = saved;
    }
  });
});

describe("a long sound played from memory", () => {
  /** An audio context that records its buffer sources' starts; time is moved by the test. */
  function recordingAudio() {
    const starts: { when: number; offset: number; length: number; buffer: number; rate: number }[] = [];
    const param = () => ({ value: 1, setValueAtTime() {}, setTargetAtTime() {} });
    const node = () => ({ gain: param(), connect: (to: unknown) => to, disconnect() {}, fftSize: 0 });
    class RecordingContext {
      state = "running";
      currentTime = 10;
      sampleRate = 1000;
      destination = node();
      createGain = node;
      createChannelSplitter = node;
      createChannelMerger = node;
      createAnalyser = node;
      resume = async () => undefined;
      close = async () => undefined;
      createBuffer(_channels: number, frames: number, rate: number) {
        return { length: frames, duration: frames / rate, copyToChannel: () => undefined };
      }
      createBufferSource() {
        const source = {
          ...node(),
          buffer: null as { duration: number } | null,
          playbackRate: param(),
          onended: null,
          start: (when: number, offset: number, length: number) =>
            starts.push({ when, offset, length, buffer: source.buffer!.duration, rate: source.playbackRate.value }),
          stop() {},
        };
        return source;
      }
    }
    return { starts, RecordingContext };
  }

  // The second window's decode answers in time, or only when the first window has played out for
  // 2.5 s: it then joins where the clip is on the next frame (33.04 s, 3.54 s into the window).
  it.each([
    ["on time", 0, { when: 40.5, offset: 1, length: 30, buffer: 31, rate: 1 }],
    ["late", 33, { when: 43.04, offset: 3.54, length: 27.46, buffer: 31, rate: 1 }],
  ])(
    "plays an hour-long clip window after window, each started where the last one ends, its second window %s",
    async (_when, secondAt, second) => {
      const { starts, RecordingContext } = recordingAudio();
      vi.stubGlobal("AudioContext", RecordingContext);
      try {
        const asked: [number, number][] = [];
        // Decodes answered once the playhead is at or past their time.
        let waiting: { at: number; answer: () => void }[] = [];
        let playhead = 0;
        const pool: MediaPool = new MediaPool({
          redraw: () => undefined,
          unplayable: () => undefined,
          urlOf: () => "",
          pathOf: (a) => a.path,
          decode: (_p, rate, start, duration) => {
            asked.push([start, duration]);
            return new Promise((ok) =>
              waiting.push({ at: start === 29.5 ? secondAt : 0, answer: () => ok(new Float32Array(Math.round(duration * rate) * 2)) }),
            );
          },
          // Timeline time t sounds at audio time 10 + t.
          clock: {
            audioTimeFor: (t: number) => ({ ctx: pool.ctx, when: 10 + t }),
            anchoredToAudio: () => true,
            isStarting: () => false,
            clockTime: () => undefined,
          } as unknown as PlaybackClock,
        });
        const settle = async () => {
          const due = waiting.filter((w) => playhead >= w.at - 1e-9);
          waiting = waiting.filter((w) => !due.includes(w));
          for (const w of due) w.answer();
          if (due.length) await new Promise((ok) => setTimeout(ok, 0));
        };
        const p = new_project({ name: "t", fps: { num: 25, den: 1 } });
        p.assets.push({ id: "a_talk", kind: "audio", name: "talk", path: "/m/talk.m4a", hasAudio: true, duration: 3600 } as Asset);
        p.tracks[1].clips.push(make_clip({ id: "clip_talk", name: "talk", start: 0, duration: 3600, in: 0, out: 3600, assetId: "a_talk" }));
        pool.ensureAudio();
        const ctx = pool.ctx as unknown as { currentTime: number };
        pool.sync(p, 0, false, 1);
        await settle();
        // Played for 50 s, a frame at a time.
        for (let frame = 0; frame <= 1250; frame++) {
          playhead = frame / 25;
          ctx.currentTime = 10 + playhead;
          pool.sync(p, playhead, true, 1);
          await settle();
        }
        // Each window once, never the whole hour.
        expect(asked).toEqual([
          [0, 30.5],
          [29.5, 31],
          [59.5, 31],
        ]);
        // Each window starts at the audio time the one before ends, at the source position it ends at
        // (30.5 s, 1 s into the window from 29.5 s; 60.5 s likewise).
        const round = (x: number) => Math.round(x * 1e6) / 1e6;
        expect(starts.map((s) => ({ ...s, when: round(s.when), offset: round(s.offset), length: round(s.length) }))).toEqual([
          { when: 10, offset: 0, length: 30.5, buffer: 30.5, rate: 1 },
          second,
          { when: 70.5, offset: 1, length: 30, buffer: 31, rate: 1 },
        ]);
        pool.dispose();
      } finally {
        vi.unstubAllGlobals();
      }
    },
  );
});

describe("a file's sound played from memory", () => {
  // A phone's file whose sound starts 0.4 s before its first picture: a clip from 1 s of the
  // picture is heard from 1.4 s of the decoded sound, which counts from the file's start. Its
  // optimised copy starts its sound at the first picture: heard from 1 s of the copy's sound. A
  // copy of an older count (which began with copies of the first frame) is not played at all.
  const copy = "/cache/proxies/" + "c".repeat(64) + "-v2.mp4";
  const olderCopy = "/cache/proxies/" + "c".repeat(64) + ".mp4";
  it.each([
    [{ startTime: 0, videoStart: 0.4 }, "/m/phone.mp4", 1.4],
    [{ startTime: 3, videoStart: 3 }, "/m/phone.mp4", 1],
    [{}, "/m/phone.mp4", 1],
    [{ startTime: 0, videoStart: 0.4, proxyPath: copy }, copy, 1],
    [{ startTime: 3, videoStart: 3.02, proxyPath: copy }, copy, 1],
    [{ startTime: 0, videoStart: 0.4, proxyPath: olderCopy }, "/m/phone.mp4", 1.4],
  ])("with %o is read from %s and heard from %d s of the decoded sound", async (starts, read, heard) => {
    const played: { offset: number }[] = [];
    const param = () => ({ value: 1, setValueAtTime() {}, setTargetAtTime() {} });
    const node = () => ({ gain: param(), connect: (to: unknown) => to, disconnect() {}, fftSize: 0 });
    class RecordingContext {
      state = "running";
      currentTime = 10;
      sampleRate = 1000;
      destination = node();
      createGain = node;
      createChannelSplitter = node;
      createChannelMerger = node;
      createAnalyser = node;
      resume = async () => undefined;
      close = async () => undefined;
      createBuffer(_channels: number, frames: number, rate: number) {
        return { length: frames, duration: frames / rate, copyToChannel: () => undefined };
      }
      createBufferSource() {
        return {
          ...node(),
          buffer: null,
          playbackRate: param(),
          onended: null,
          start: (_w: number, offset: number) => played.push({ offset }),
          stop() {},
        };
      }
    }
    vi.stubGlobal("AudioContext", RecordingContext);
    try {
      const asked: { path: string; start: number }[] = [];
      const pool: MediaPool = new MediaPool({
        redraw: () => undefined,
        unplayable: () => undefined,
        urlOf: () => "",
        pathOf: playedPath,
        decode: async (path, rate, start, duration) => (asked.push({ path, start }), new Float32Array(Math.round(duration * rate) * 2)),
        clock: {
          audioTimeFor: (t: number) => ({ ctx: pool.ctx, when: 10 + t }),
          anchoredToAudio: () => true,
          isStarting: () => false,
          clockTime: () => undefined,
        } as unknown as PlaybackClock,
      });
      const p = new_project({ name: "t", fps: { num: 25, den: 1 } });
      p.assets.push({ id: "a_phone", kind: "video", name: "phone", path: "/m/phone.mp4", hasAudio: true, duration: 6, ...starts } as Asset);
      // On a sound track: its sound alone, without a picture to load.
      p.tracks[1].clips.push(make_clip({ id: "clip_phone", name: "phone", start: 0, duration: 2, in: 1, out: 3, assetId: "a_phone" }));
      pool.ensureAudio();
      pool.sync(p, 0, false, 1);
      await new Promise((ok) => setTimeout(ok, 0));
      pool.sync(p, 0, true, 1);
      expect(asked.length).toBeGreaterThan(0);
      expect(asked.map((a) => a.path)).toEqual(asked.map(() => read));
      expect(asked[0].start + played[0].offset).toBeCloseTo(heard, 6);
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("the media pool's video elements", () => {
  /** A stand-in video element: plays and pauses at once, seeks when told that it has. */
  class FakeVideo {
    paused = true;
    muted = false;
    seeking = false;
    currentTime = 0;
    readyState = 4;
    duration = 8;
    videoWidth = 320;
    videoHeight = 180;
    playbackRate = 1;
    plays = 0;
    private readonly listeners = new Map<string, (() => void)[]>();
    addEventListener(name: string, f: () => void) {
      this.listeners.set(name, [...(this.listeners.get(name) ?? []), f]);
    }
    fire(name: string) {
      for (const f of this.listeners.get(name) ?? []) f();
    }
    play() {
      this.plays++;
      this.paused = false;
      return Promise.resolve();
    }
    pause() {
      this.paused = true;
    }
    removeAttribute() {}
    load() {}
  }

  /** A pool over an 8 s video clip at 25 fps, its elements made by the stubbed document. */
  function videoPool(redraw: () => void) {
    const pool = new MediaPool({
      redraw,
      unplayable: () => undefined,
      urlOf: () => "/m/v.mp4",
      pathOf: (a: Asset) => a.path,
      decode: async () => null,
      clock: rig().clock,
    } as unknown as ConstructorParameters<typeof MediaPool>[0]);
    const p = new_project({ name: "t", fps: { num: 25, den: 1 } });
    p.assets.push({ id: "a_v", kind: "video", name: "v", path: "/m/v.mp4", hasAudio: false, duration: 8 } as Asset);
    p.tracks[0].clips.push(make_clip({ id: "clip_v", name: "v", start: 0, duration: 8, assetId: "a_v" }));
    return { pool, p };
  }

  /** Where a stopped element is sought for the picture at 1 s: a little into that frame. */
  const AT_1 = 1 + FRAME_STAMP_TOLERANCE;

  /**
   * That pool stopped at 1 s, its elements made by a stubbed document (undone by
   * `vi.unstubAllGlobals`), and `redraw()`: a promise of the next redraw the pool asks for.
   */
  function stoppedPool() {
    const made: FakeVideo[] = [];
    vi.stubGlobal("HTMLVideoElement", FakeVideo);
    vi.stubGlobal("document", { createElement: () => made[made.push(new FakeVideo()) - 1] });
    let redrawn: () => void = () => undefined;
    const redraw = () => new Promise<void>((ok) => (redrawn = ok));
    const { pool, p } = videoPool(() => redrawn());
    return { made, pool, redraw, sync: () => pool.sync(p, 1, false, 1) };
  }

  it("plays a stopped element once, muted, after the first whole picture, and seeks it back to the playhead", async () => {
    const { made, pool, redraw, sync } = stoppedPool();
    try {
      // Stopped at 1 s until the picture there has settled, with no whole picture drawn yet: never played.
      sync();
      const el = made[0];
      el.fire("seeked");
      let next = redraw();
      await next;
      sync();
      expect(el.plays).toBe(0);
      // After the first whole picture: played once, muted, and not read for the picture meanwhile.
      pool.allowSound();
      next = redraw();
      sync();
      expect([el.plays, el.muted, pool.isSeeking(el as unknown as HTMLMediaElement)]).toEqual([1, true, true]);
      await next;
      // It moved on while it played; paused, then sought back to the playhead a moment later.
      el.currentTime = 1.3;
      next = redraw();
      sync();
      expect(el.paused).toBe(true);
      // Each redraw the pool asks for is a frame; the seek back comes on one of them.
      for (let frames = 0; frames < 20 && el.currentTime !== AT_1; frames++) {
        await next;
        next = redraw();
        sync();
      }
      expect([el.currentTime, pool.isSeeking(el as unknown as HTMLMediaElement)]).toEqual([AT_1, true]);
      el.fire("seeked");
      sync();
      expect([el.plays, el.paused, pool.isSeeking(el as unknown as HTMLMediaElement)]).toEqual([1, true, false]);
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("seeks a warmed element back even when the frame after its pause comes before the wait is over", async () => {
    // The page's clock, set back below so that a timer seems to come early.
    const real = performance.now.bind(performance);
    let back = 0;
    const now = vi.spyOn(performance, "now").mockImplementation(() => real() - back);
    const { made, pool, redraw, sync } = stoppedPool();
    try {
      sync();
      const el = made[0];
      el.fire("seeked");
      await redraw();
      pool.allowSound();
      let next = redraw();
      sync();
      // The warm play's redraw, then the one the sound's permission asks for.
      await next;
      await redraw();
      el.currentTime = 1.3;
      next = redraw();
      sync();
      expect(el.paused).toBe(true);
      await next;
      // The pause's timer came, but by the page's clock the wait is not over: it asks again.
      back = 110;
      next = redraw();
      sync();
      expect(el.currentTime).toBe(1.3);
      back = 0;
      await next;
      sync();
      expect(el.currentTime).toBe(AT_1);
      pool.dispose();
    } finally {
      now.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  // A play that meets a seek (or a seek that meets a play still winding down) leaves some engines
  // at a frame after the one asked for.
  it("plays a new element for its warm-up only once it stands at the playhead, never in the frame that seeks it", async () => {
    const { made, pool, redraw, sync } = stoppedPool();
    vi.stubGlobal("document", {
      createElement: () => {
        const v = new FakeVideo();
        v.readyState = 0;
        return made[made.push(v) - 1];
      },
    });
    try {
      pool.allowSound();
      sync();
      const el = made[0];
      // Stopped long enough to warm, then it knows its length and has data at once.
      await new Promise((ok) => setTimeout(ok, 200));
      el.readyState = 4;
      sync();
      expect([el.currentTime, el.plays]).toEqual([AT_1, 0]);
      const next = redraw();
      el.fire("seeked");
      await next;
      sync();
      expect([el.currentTime, el.plays]).toEqual([AT_1, 1]);
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("seeks a stopped element again when its seek was answered with another time", async () => {
    const { made, pool, redraw, sync } = stoppedPool();
    try {
      sync();
      const el = made[0];
      const video = el as unknown as HTMLMediaElement;
      expect(el.currentTime).toBe(AT_1);
      // Answered a fifth of a frame on, as a play winding down leaves it.
      el.currentTime = 1.008;
      let next = redraw();
      el.fire("seeked");
      expect([pool.isSeeking(video), pool.pictureBusy()]).toEqual([true, true]);
      const seeks: number[] = [];
      for (let frames = 0; frames < 20 && seeks.length === 0; frames++) {
        await next;
        next = redraw();
        sync();
        if (el.currentTime !== 1.008) seeks.push(el.currentTime);
      }
      expect(seeks).toEqual([AT_1]);
      el.fire("seeked");
      sync();
      expect([el.currentTime, pool.isSeeking(video), pool.pictureBusy()]).toEqual([AT_1, false, false]);
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // Some engines answer a seek made before an element knows its length with "seeked" and the
  // time asked for, and show the first picture.
  it("seeks a new element to the playhead only once it knows its length", async () => {
    const { made, pool, redraw, sync } = stoppedPool();
    // Made knowing nothing yet.
    vi.stubGlobal("document", {
      createElement: () => {
        const v = new FakeVideo();
        v.readyState = 0;
        return made[made.push(v) - 1];
      },
    });
    try {
      sync();
      const el = made[0];
      expect([el.readyState, el.currentTime]).toEqual([0, 0]);
      const next = redraw();
      el.readyState = 1;
      el.fire("loadedmetadata");
      await next;
      sync();
      expect(el.currentTime).toBe(AT_1);
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // Some engines keep the time they had when told to pause and still show a frame or two after
  // it: the time after the pause says nothing of the picture.
  it.each([
    { after: 1.004, soughtTo: AT_1 },
    { after: AT_1, soughtTo: AT_1 + 1e-4 },
  ])("seeks a warmed element back when its time after the pause is $after, to $soughtTo", async ({ after, soughtTo }) => {
    const { made, pool, redraw, sync } = stoppedPool();
    try {
      sync();
      const el = made[0];
      el.currentTime = AT_1;
      el.fire("seeked");
      await redraw();
      pool.allowSound();
      let next = redraw();
      sync();
      expect(el.plays).toBe(1);
      await next;
      el.currentTime = after;
      next = redraw();
      sync();
      expect(el.paused).toBe(true);
      const seeks: number[] = [];
      const video = el as unknown as HTMLMediaElement;
      for (let frames = 0; frames < 20 && seeks.length === 0; frames++) {
        // Not read for the picture until it has been sought.
        expect(pool.isSeeking(video)).toBe(true);
        await next;
        next = redraw();
        sync();
        if (el.currentTime !== after) seeks.push(el.currentTime);
      }
      expect(seeks).toEqual([soughtTo]);
      el.fire("seeked");
      sync();
      expect([el.currentTime, pool.isSeeking(video), pool.pictureBusy()]).toEqual([soughtTo, false, false]);
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // A file whose sound goes on past its last picture (at 3 s of 8): stopped, the element is sought
  // no further than that picture; playing, it runs on with the file's sound and is never pulled back.
  it.each([
    { what: "stopped", playing: false, at: 5, soughtTo: 3 - 0.02 },
    { what: "stopped", playing: false, at: 2, soughtTo: 2 + FRAME_STAMP_TOLERANCE },
    { what: "playing", playing: true, at: 5, soughtTo: 5 },
  ])("an element of a file whose picture ends at 3 s, $what at $at s, is sought to $soughtTo s", ({ playing, at, soughtTo }) => {
    const made: FakeVideo[] = [];
    vi.stubGlobal("HTMLVideoElement", FakeVideo);
    vi.stubGlobal("document", { createElement: () => made[made.push(new FakeVideo()) - 1] });
    try {
      const { pool, p } = videoPool(() => undefined);
      p.assets[0].pictureEnd = 3;
      pool.sync(p, at, playing, 1);
      const el = made[0];
      expect(el.currentTime).toBeCloseTo(soughtTo, 6);
      if (playing) {
        // Played on past the picture: no seek back to it.
        el.fire("seeked");
        el.currentTime = at + 1;
        pool.sync(p, at + 1, true, 1);
        expect([el.currentTime, el.paused]).toEqual([at + 1, false]);
      }
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // Chromium keeps a picture's time in microseconds rounded to the nearest: at 30 fps the start of
  // frame 131 (4.3666… s) is kept as 4.366667 s, and an element sought to 4.3666… s shows frame 130.
  it.each([131, 200, 221])("a stopped element is sought past frame %i's start as kept in microseconds, within that frame", (n) => {
    const made: FakeVideo[] = [];
    vi.stubGlobal("HTMLVideoElement", FakeVideo);
    vi.stubGlobal("document", { createElement: () => made[made.push(new FakeVideo()) - 1] });
    try {
      const { pool, p } = videoPool(() => undefined);
      p.settings.fps = { num: 30, den: 1 };
      p.assets[0].fps = { num: 30, den: 1 };
      pool.sync(p, n / 30, false, 1);
      const t = made[0].currentTime;
      expect([t >= Math.round((n / 30) * 1e6) / 1e6, t < (n + 1) / 30]).toEqual([true, true]);
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // A download cut short: its header (and so the element) says 8 s, its probe 5 s of pictures. The
  // element is sought no further than the last picture the file holds.
  it("an element of a file that holds less than its header says is sought no further than its last picture", () => {
    const made: FakeVideo[] = [];
    vi.stubGlobal("HTMLVideoElement", FakeVideo);
    vi.stubGlobal("document", { createElement: () => made[made.push(new FakeVideo()) - 1] });
    try {
      const { pool, p } = videoPool(() => undefined);
      p.assets[0].duration = 5;
      pool.sync(p, 6, false, 1);
      expect(made[0].currentTime).toBeCloseTo(5 - 0.02, 6);
      pool.dispose();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // Some engines report only current data while a video plays on.
  it.each([2, 4])(
    "once a played element has moved (ready state %d), it rolls and the clock may keep to its picture",
    async (readyState) => {
      const made: FakeVideo[] = [];
      vi.stubGlobal("HTMLVideoElement", FakeVideo);
      vi.stubGlobal("document", { createElement: () => made[made.push(new FakeVideo()) - 1] });
      try {
        const { pool, p } = videoPool(() => undefined);
        pool.sync(p, 0, true, 1);
        const el = made[0];
        expect(el.plays).toBe(1);
        // Told to play, not moved yet: neither rolling nor a picture time for the clock.
        pool.sync(p, 0, true, 1);
        expect([pool.allRolling(), pool.pictureTime()]).toEqual([false, undefined]);
        el.readyState = readyState;
        el.currentTime = 0.08;
        pool.sync(p, 0.04, true, 1);
        expect([pool.allRolling(), pool.pictureTime()]).toEqual([true, 0.08]);
        pool.dispose();
      } finally {
        vi.unstubAllGlobals();
      }
    },
  );
});

describe("sound device", () => {
  const asset = (kind: Asset["kind"], hasAudio: boolean) =>
    ({ id: `a_${kind}_${hasAudio}`, kind, name: "a", path: "/m/a", hasAudio, duration: 5 }) as Asset;

  // Opening the device can hold the page for seconds, so a project with nothing to hear never opens it.
  it.each([
    ["an empty project", 0, []],
    ["a picture", 0, [asset("image", false)]],
    ["a silent video", 0, [asset("video", false)]],
    ["a video with sound", 1, [asset("video", true)]],
    ["a sound", 1, [asset("audio", true)]],
  ] as const)("drawing %s opens the sound device %d time(s)", (_what, opened, assets) => {
    let made = 0;
    const real = (globalThis as { AudioContext?: unknown }).AudioContext;
    (globalThis as { AudioContext?: unknown }).AudioContext = class {
      constructor() {
        made++;
        throw new Error("no sound device here");
      }
    };
    try {
      const clock = rig().clock;
      const pool = new MediaPool({
        redraw: () => undefined,
        unplayable: () => undefined,
        urlOf: () => "",
        pathOf: () => "",
        decode: async () => null,
        clock,
      } as unknown as ConstructorParameters<typeof MediaPool>[0]);
      const p = new_project({ name: "t", fps: { num: 25, den: 1 } });
      p.assets.push(...assets);
      // As the viewer has it once a whole picture was drawn.
      pool.allowSound();
      pool.sync(p, 0, false, 1);
      pool.sync(p, 0.04, false, 1);
      expect(made).toBe(opened);
    } finally {
      (globalThis as { AudioContext?: unknown }).AudioContext = real;
    }
  });
});

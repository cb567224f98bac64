// The converter's step compiler without ffmpeg: the worked example argument for argument,
// the shared pieces' edge cases, two passes, cuts, and the other operations.
import { describe, expect, it } from "vitest";
import {
  ConvertError,
  type ConvertInfo,
  type ConvertSettings,
  apply_convert_preset,
  build_convert_requests,
  compile_conversion,
  default_convert_settings,
  estimate_conversion_size,
  new_job_id,
  output_size,
  quote_path,
  starting_convert_settings,
  tempo_chain,
} from "../src/index";
import { caps, input, video_info } from "./convert_fixtures";

const WINDOWS_PATH = "C:\\Videos\\Holiday.mov";
const chip = caps(["hevc_nvenc"], ["rubberband"]);

describe("the worked example", () => {
  const file = input(video_info(), WINDOWS_PATH);
  const head = ["-i", WINDOWS_PATH, "-filter_complex", "[0:0]format=yuv420p[v0]", "-map", "[v0]", "-map", "0:a?"];
  const tail = ["-c:a", "aac", "-b:a", "128k", "-map_metadata", "0", "-map_chapters", "0", "-movflags", "+faststart", "-f", "mp4", "{out}"];

  it("encodes on the graphics chip and falls back to libx265", () => {
    const c = compile_conversion("convert", [file], starting_convert_settings(), chip);
    expect(c.steps).toEqual([
      {
        label: "Encoding on the graphics chip",
        duration: 60,
        weight: 30,
        args: [...head, "-c:v", "hevc_nvenc", "-rc", "vbr", "-cq", "24", "-b:v", "0", "-preset", "p5", "-tag:v", "hvc1", ...tail],
      },
    ]);
    expect(c.fallback).toEqual([
      {
        label: "Encoding",
        duration: 60,
        weight: 150,
        args: [...head, "-c:v", "libx265", "-crf", "28", "-preset", "medium", "-x265-params", "log-level=error", "-tag:v", "hvc1", ...tail],
      },
    ]);
    expect(c).toMatchObject({ extension: "mp4", sequence: false, encoder: "hevc_nvenc", hardware: true, files: [] });
  });

  it("makes the request with a fresh id, the file's name and stem, and no folder unless chosen", () => {
    const { requests, errors } = build_convert_requests(
      "convert",
      [{ id: "a", name: "Holiday.mov", path: WINDOWS_PATH, info: video_info() }],
      starting_convert_settings(),
      chip,
    );
    expect(errors).toEqual({});
    expect(requests).toHaveLength(1);
    const r = requests[0];
    expect(Object.keys(r)).toEqual(["id", "name", "steps", "fallback", "files", "extension", "sequence", "stem", "estimate"]);
    expect(r.estimate).toBe(estimate_conversion_size("convert", [{ path: WINDOWS_PATH, info: video_info() }], starting_convert_settings()));
    expect(r.estimate).toBeGreaterThan(0);
    expect(r.id).toMatch(/^j[0-9a-z]+$/);
    expect(r).toMatchObject({ name: "Holiday.mov", files: [], extension: "mp4", sequence: false, stem: "Holiday" });
    const picked = build_convert_requests(
      "convert",
      [{ id: "a", name: "Holiday.mov", path: WINDOWS_PATH, info: video_info() }],
      starting_convert_settings(),
      chip,
      "/out",
    );
    expect(picked.requests[0].folder).toBe("/out");
  });
});

describe("VAAPI steps name their device first", () => {
  it("puts the render node before the inputs and uploads the frames", () => {
    const c = compile_conversion("convert", [input()], starting_convert_settings(), caps(["hevc_vaapi"]));
    const args = c.steps[0].args;
    expect(args.slice(0, 4)).toEqual(["-vaapi_device", "/dev/dri/renderD128", "-i", "/media/Holiday.mov"]);
    expect(args[args.indexOf("-filter_complex") + 1]).toBe("[0:0]format=nv12,hwupload[v0]");
    expect(args.slice(args.indexOf("-c:v"), args.indexOf("-c:v") + 6)).toEqual(["-c:v", "hevc_vaapi", "-rc_mode", "CQP", "-qp", "24"]);
    expect(c.fallback?.[0].args[0]).toBe("-i");
  });
});

describe("tempo chains", () => {
  it.each([
    [3, ["atempo=2", "atempo=1.5"]],
    [0.25, ["atempo=0.5", "atempo=0.5"]],
    [2, ["atempo=2"]],
    [0.75, ["atempo=0.75"]],
  ])("speed %s without rubberband", (speed, chain) => {
    expect(tempo_chain(speed, caps([], ["rubberband"]))).toEqual(chain);
  });
  it("uses rubberband when it is there", () => {
    expect(tempo_chain(1.5, caps())).toEqual(["rubberband=tempo=1.5:pitchq=quality"]);
  });
});

function settings(change: (s: ConvertSettings) => void, base = default_convert_settings()): ConvertSettings {
  const s = structuredClone(base);
  change(s);
  return s;
}

function arg_after(args: readonly string[], name: string): string | undefined {
  const i = args.indexOf(name);
  return i < 0 ? undefined : args[i + 1];
}

describe("quality and size targets", () => {
  it("aims 10 MB for 60 s with AAC 128 at 1165k, in two x264 passes", () => {
    const s = settings((s) => {
      s.video.quality = { mode: "size", megabytes: 10 };
      s.audio.kbps = 128;
    });
    const c = compile_conversion("convert", [input()], s, caps());
    expect(c.steps.map((x) => x.label)).toEqual(["First pass", "Second pass"]);
    const [one, two] = c.steps;
    for (const step of c.steps) {
      expect(arg_after(step.args, "-b:v")).toBe("1165k");
      expect(arg_after(step.args, "-maxrate")).toBe("1748k");
      expect(arg_after(step.args, "-bufsize")).toBe("2330k");
    }
    expect(one.args.slice(-8)).toEqual(["-pass", "1", "-passlogfile", "pass", "-an", "-f", "null", "-"]);
    expect(two.args.slice(-5)).toEqual(["-pass", "2", "-passlogfile", "pass", "{out}"]);
    expect(one.args).not.toContain("-c:a");
    expect(one.args).not.toContain("0:a?");
    expect(one.args).not.toContain("-movflags");
    expect(one.weight).toBeCloseTo(60 * 0.7);
    expect(two.weight).toBe(60);
  });

  it("gives libx265 its pass and statistics through its parameters", () => {
    const s = settings((s) => {
      s.video.codec = "hevc";
      s.video.quality = { mode: "size", megabytes: 10 };
    });
    const [one, two] = compile_conversion("convert", [input()], s, caps()).steps;
    expect(one.args.filter((a) => a === "-x265-params")).toHaveLength(1);
    expect(arg_after(one.args, "-x265-params")).toBe("log-level=error:pass=1:stats=x265.log");
    expect(arg_after(two.args, "-x265-params")).toBe("log-level=error:pass=2:stats=x265.log");
    expect(two.args).not.toContain("-pass");
    expect(two.args.at(-1)).toBe("{out}");
  });

  it("refuses a target too small for the length", () => {
    const s = settings((s) => (s.video.quality = { mode: "size", megabytes: 0.2 }));
    expect(() => compile_conversion("convert", [input()], s, caps())).toThrow(
      new ConvertError("That target is too small for 60 seconds. Try at least 2 MB."),
    );
  });
});

describe("picture", () => {
  it("turns a 1920×1080 source a quarter right into 1080×1920", () => {
    const s = settings((s) => (s.rotate = 90));
    expect(output_size(video_info(), s)).toEqual({ width: 1080, height: 1920 });
    const args = compile_conversion("convert", [input()], s, caps()).steps[0].args;
    expect(arg_after(args, "-filter_complex")).toBe("[0:0]transpose=clock[v0];[v0]format=yuv420p[v1]");
  });

  it("puts an upright social frame on a blurred copy of a wide source", () => {
    const s = apply_convert_preset("social");
    const c = compile_conversion("convert", [input()], s, caps());
    const graph = arg_after(c.steps.at(-1)!.args, "-filter_complex")!;
    expect(graph).toContain("[0:0]fps=30/1[v0];[v0]split=2[bg1][fg2]");
    expect(graph).toContain("overlay=(W-w)/2:(H-h)/2:format=auto");
    expect(c.notes).toContain("Smart fit puts the picture on a blurred copy of itself.");
  });

  it("keeps HDR where the target can, and tone maps it with notes where it cannot", () => {
    const hdr = video_info({}, { hdr: "dolby-vision", pixFmt: "yuv420p10le", bitDepth: 10 });
    const tenBitHevc = settings((s) => {
      s.video.codec = "hevc";
      s.video.tenBit = true;
    });
    const kept = compile_conversion("convert", [input(hdr)], tenBitHevc, caps());
    expect(arg_after(kept.steps[0].args, "-x265-params")).toBe("log-level=error:hdr10-opt=1:repeat-headers=1");
    const mapped = compile_conversion("convert", [input(hdr)], default_convert_settings(), caps());
    expect(arg_after(mapped.steps[0].args, "-filter_complex")).toContain("tonemap=tonemap=hable");
    expect(mapped.notes).toEqual([
      "HDR is tone mapped to SDR, so it looks right on every screen.",
      "Dolby Vision is tone mapped from its HDR base layer.",
    ]);
    const without = compile_conversion("convert", [input(hdr)], default_convert_settings(), caps([], ["zscale"]));
    expect(without.notes).toEqual(["This HDR picture stays as it is: this copy of the video engine cannot tone map."]);
  });
});

describe("steps of one conversion", () => {
  it("studies the shake, measures loudness, then encodes", () => {
    const s = settings((s) => {
      s.stabilise = true;
      s.loudness = { target: -14, truePeak: -1 };
    });
    const steps = compile_conversion("convert", [input()], s, caps()).steps;
    expect(steps.map((x) => x.label)).toEqual(["Studying the shake", "Measuring loudness", "Encoding"]);
    expect(arg_after(steps[0].args, "-vf")).toBe("vidstabdetect=shakiness=6:accuracy=15:result=transforms.trf");
    expect(steps[0].args.slice(-3)).toEqual(["-f", "null", "-"]);
    expect(steps[1]).toMatchObject({ measure: "loudness", weight: 60 * 0.15 });
    expect(arg_after(steps[1].args, "-af")).toBe("loudnorm=I=-14:TP=-1:LRA=11:print_format=json");
    const graph = arg_after(steps[2].args, "-filter_complex")!;
    expect(graph).toContain("vidstabtransform=input=transforms.trf:smoothing=20:zoom=0:optzoom=1,unsharp=5:5:0.6:3:3:0.3");
    expect(graph).toContain("[0:1]loudnorm=I=-14:TP=-1:LRA=11:{loudnorm}:linear=true:print_format=summary[a");
  });

  it("leaves loudness out of a file without sound", () => {
    const s = settings((s) => (s.loudness = { target: -14, truePeak: -1 }));
    const steps = compile_conversion("convert", [input(video_info({ audio: undefined }))], s, caps()).steps;
    expect(steps.map((x) => x.label)).toEqual(["Encoding"]);
    expect(steps.flatMap((x) => x.args).join(" ")).not.toContain("loudnorm");
  });

  it("uses the simpler stabiliser when vidstab is missing", () => {
    const s = settings((s) => (s.stabilise = true));
    const c = compile_conversion("convert", [input()], s, caps([], ["vidstabdetect"]));
    expect(c.steps).toHaveLength(1);
    expect(arg_after(c.steps[0].args, "-filter_complex")).toContain("deshake=rx=32:ry=32");
    expect(c.notes).toContain("Steadied with the simpler stabiliser in this copy of the video engine.");
  });
});

describe("cuts", () => {
  const keyed = video_info({ keyframes: [0, 2, 4, 6, 8, 10, 12] });
  const cut = (mode: "fast" | "smart", start: number, end: number) =>
    settings((s) => {
      s.container = "mp4";
      s.video.codec = "copy";
      s.audio.codec = "copy";
      s.cut = mode;
      s.trim = { start, end };
    });

  it("starts a fast cut on the keyframe before the mark", () => {
    const c = compile_conversion("convert", [input(keyed)], cut("fast", 5, 9), caps());
    expect(c.steps).toHaveLength(1);
    // Four frames before the key frame, whose packets the output's "-ss 0" drops up to it.
    expect(c.steps[0].args).toEqual([
      "-ss",
      "3.866667",
      "-i",
      "/media/Holiday.mov",
      "-map",
      "0:0",
      "-c:v",
      "copy",
      "-map",
      "0:a?",
      "-c:a",
      "copy",
      "-ss",
      "0",
      "-t",
      "5.133333",
      "-map_metadata",
      "0",
      "-map_chapters",
      "0",
      "-movflags",
      "+faststart",
      "-f",
      "mp4",
      "{out}",
    ]);
    expect(c.notes).toEqual(["A fast cut starts on a keyframe, 1 s before the mark."]);
  });

  it("copies the middle of a smart cut and re-encodes the edges", () => {
    const c = compile_conversion("convert", [input(keyed)], cut("smart", 3, 9.5), caps());
    expect(c.steps.map((x) => x.label)).toEqual(["Re-encoding the edges", "Copying the middle", "Re-encoding the edges", "Joining"]);
    // A twentieth of a frame early, so the frame at the mark is the first; as many frames as
    // the head holds.
    expect(c.steps[0].args).toEqual([
      "-ss",
      "2.998333",
      "-i",
      "/media/Holiday.mov",
      "-map",
      "0:0",
      "-an",
      "-c:v",
      "libx264",
      "-crf",
      "14",
      "-preset",
      "medium",
      "-profile:v",
      "high",
      "-pix_fmt",
      "yuv420p",
      "-r",
      "30/1",
      "-frames:v",
      "30",
      "-pat_period",
      "0",
      "-sdt_period",
      "0",
      "-f",
      "mpegts",
      "head.ts",
    ]);
    expect(c.steps[1].args).toEqual([
      "-ss",
      "3.866667",
      "-i",
      "/media/Holiday.mov",
      "-map",
      "0:0",
      "-an",
      "-c:v",
      "copy",
      "-ss",
      "0",
      "-frames:v",
      "120",
      "-pat_period",
      "0",
      "-sdt_period",
      "0",
      "-f",
      "mpegts",
      "middle.ts",
    ]);
    expect(c.steps[2].args.slice(0, 2)).toEqual(["-ss", "7.998333"]);
    expect(arg_after(c.steps[2].args, "-frames:v")).toBe("45");
    expect(c.steps[3].args).toEqual([
      "-f",
      "concat",
      "-safe",
      "0",
      "-i",
      "cut.txt",
      "-ss",
      "3",
      "-t",
      "6.5",
      "-i",
      "/media/Holiday.mov",
      "-map",
      "0:v:0",
      "-c:v",
      "copy",
      "-map",
      "1:a?",
      "-c:a",
      "copy",
      "-map_metadata",
      "1",
      "-map_chapters",
      "1",
      "-movflags",
      "+faststart",
      "-f",
      "mp4",
      "{out}",
    ]);
    expect(c.files).toEqual([
      {
        name: "cut.txt",
        text: "ffconcat version 1.0\nfile head.ts\nduration 1\nfile middle.ts\nduration 4\nfile tail.ts\nduration 1.5\n",
      },
    ]);
    expect(c.notes).toEqual(["Smart cut copies 4 s as it is and re-encodes 2.5 s at the edges."]);
  });

  it("re-encodes the whole cut when no keyframe stretch lies inside", () => {
    const c = compile_conversion("convert", [input(keyed)], cut("smart", 4.5, 5.5), caps());
    expect(c.steps.map((x) => x.label)).toEqual(["Re-encoding the cut"]);
    expect(c.steps[0].args.slice(0, 4)).toEqual(["-ss", "4.498333", "-i", "/media/Holiday.mov"]);
    expect(arg_after(c.steps[0].args, "-frames:v")).toBe("30");
    expect(arg_after(c.steps[0].args, "-t")).toBe("1");
    expect(c.notes).toEqual(["This cut has no whole stretch between keyframes, so it is re-encoded whole."]);
  });

  it("re-encodes the whole smart cut of a file whose keyframes open open GOPs, and fast-cuts it from the keyframe before", () => {
    const open = video_info({ keyframes: [0, 2, 4, 6, 8, 10, 12], openKeyframes: [6] });
    const c = compile_conversion("convert", [input(open)], cut("smart", 3, 9.5), caps());
    expect(c.steps.map((x) => x.label)).toEqual(["Re-encoding the cut"]);
    expect(c.steps[0].args.slice(0, 4)).toEqual(["-ss", "2.998333", "-i", "/media/Holiday.mov"]);
    expect(arg_after(c.steps[0].args, "-frames:v")).toBe("195");
    expect(c.notes).toEqual([
      "This file's keyframes lean on the pictures before them, so the cut is re-encoded whole, as an exact cut is.",
    ]);
    // A fast cut keeps whatever comes before its mark.
    const fast = compile_conversion("convert", [input(open)], cut("fast", 5, 9), caps());
    expect(fast.steps[0].args.slice(0, 2)).toEqual(["-ss", "3.866667"]);
  });

  describe("of the sound alone", () => {
    // AAC packets every 1024 samples at 48 kHz from the first picture, listed around the mark.
    const packets = Array.from({ length: 60 }, (_, i) => Math.round(((200 + i) * 1024 * 1e6) / 48000) / 1e6);
    const sound = (container: string, over: Partial<ConvertInfo> = {}) => {
      const s = cut("fast", 4.3, 9);
      s.container = container;
      s.video.codec = "none";
      return compile_conversion("convert", [input(video_info({ soundPackets: packets, ...over }))], s, caps());
    };

    it("copies from the sound's packet at or before the mark, and says how far before it that is", () => {
      const c = sound("m4a");
      // The packet at 4.288 s: 12 ms before the mark.
      expect(c.steps).toEqual([
        {
          label: "Copying",
          args: [
            "-ss",
            "4.2878",
            "-i",
            "/media/Holiday.mov",
            "-map",
            "0:1",
            "-vn",
            "-c:a",
            "copy",
            "-ss",
            "0",
            "-t",
            "4.712",
            "-avoid_negative_ts",
            "make_zero",
            "-map_metadata",
            "0",
            "-map_chapters",
            "0",
            "-movflags",
            "+faststart",
            "-f",
            "ipod",
            "{out}",
          ],
          duration: 4.712,
          weight: 4.712 * 0.05,
        },
      ]);
      expect(c.notes).toEqual(["A fast cut of the sound alone starts on one of its packets, 0.012 s before the mark."]);
    });

    it.each([
      ["without its packets listed, from the first packet at the mark", { soundPackets: [] }, ["-ss", "4.3"], ["-ss", "0", "-t", "4.7"]],
      [
        "of a file whose sound starts 0.5 s before its picture",
        { startTime: 0, videoStart: 0.5 },
        ["-ss", "4.7878"],
        ["-ss", "0", "-t", "4.712"],
      ],
      // Its seek may land late: a second early, the output dropping the rest.
      ["of an MPEG-TS file", { name: "Holiday.ts", format: "mpegts" }, ["-ss", "3.2878"], ["-ss", "1", "-t", "4.712"]],
    ] as [string, Partial<ConvertInfo>, string[], string[]][])("copies %s", (_what, over, before, after) => {
      const args = sound("mp4", over).steps[0].args;
      expect(args.slice(0, 2)).toEqual(before);
      const at = args.indexOf("-vn");
      expect(args.slice(at + 3, at + 7)).toEqual(after);
    });
  });

  it.each([
    ["fast", 5, 9],
    ["smart", 3, 9.5],
    ["smart", 4.5, 5.5],
  ] as const)("writes the sound codec asked for in a %s cut of %s–%s s", (mode, start, end) => {
    const s = cut(mode, start, end);
    s.audio.codec = "aac";
    const last = compile_conversion("convert", [input(keyed)], s, caps()).steps.at(-1)!.args;
    expect(arg_after(last, "-c:a")).toBe("aac");
    expect(arg_after(last, "-b:a")).toBe("192k");
  });

  it.each([
    // Frames 100 to 199 at 59.94 fps: the picture ends half a frame before frame 200, which a
    // millisecond's rounding can put a hair inside the cut's length; the read starts a
    // twentieth of a frame before frame 100, so that is 99.55 frames into it.
    [{ num: 60000, den: 1001 }, 100, 200, "1.660826", "1.668333"],
    // One frame long.
    [{ num: 60000, den: 1001 }, 100, 101, "0.009176", "0.016683"],
    [{ num: 24000, den: 1001 }, 100, 200, "4.152065", "4.170833"],
  ])("ends the picture of an exact cut at %o from frame %s to frame %s on frames", (fps, first, last, end, length) => {
    const rate = fps.num / fps.den;
    const s = settings((s) => {
      s.container = "mkv";
      s.video.codec = "h264";
      s.trim = { start: first / rate, end: last / rate };
    });
    const args = compile_conversion("convert", [input(video_info({}, { fps }))], s, caps()).steps[0].args;
    expect(arg_after(args, "-filter_complex")).toMatch(new RegExp("^\\[0:0\\]trim=end=" + end + "\\["));
    expect(arg_after(args, "-t")).toBe(length);
  });

  it.each([
    // Marks inside frames hold the frames on screen at them: at 30 fps 1.01 s is in frame 30,
    // 1.99 s in frame 59, 0.11 s in frame 3 and 0.91 s in frame 27.
    [1.01, 1.99, "0.998333", "1"],
    [0.11, 0.91, "0.098333", "0.833333"],
    // The end kept to the file's holds its last frame.
    [59.99, 70, "59.965", "0.033333"],
  ])("cuts exactly from %s to %s s by whole frames", (start, end, seek, length) => {
    const s = settings((s) => {
      s.container = "mp4";
      s.video.codec = "h264";
      s.trim = { start, end };
    });
    const args = compile_conversion("convert", [input()], s, caps()).steps[0].args;
    expect(args.slice(0, 2)).toEqual(["-ss", seek]);
    expect(arg_after(args, "-t")).toBe(length);
  });
});

describe("a cut at another speed", () => {
  const s = settings((s) => {
    s.video.codec = "h264";
    s.video.hardware = false;
    s.video.quality = { mode: "size", megabytes: 10 };
    s.trim = { start: 2, end: 6 };
    s.speed = 2;
    s.stabilise = true;
    s.loudness = { target: -14, truePeak: -1 };
    s.subtitles = { mode: "burn", path: "/subs/Holiday.srt", language: "" };
  });

  it("ends each step that carries the cut after its length in that step's time", () => {
    const steps = compile_conversion("convert", [input()], s, caps()).steps;
    // The shake is studied at the source's speed; the sound measured and the picture encoded at the output's.
    expect(steps.map((x) => [x.label, arg_after(x.args, "-t")])).toEqual([
      ["Studying the shake", "4"],
      ["Measuring loudness", "2"],
      ["First pass", "2"],
      ["Second pass", "2"],
    ]);
  });

  it("draws the subtitles at the file's times and puts the picture back on its rate", () => {
    const graph = arg_after(compile_conversion("convert", [input()], s, caps()).steps.at(-1)!.args, "-filter_complex")!;
    // The read counts from 1/20 of a frame before the cut's first frame.
    expect(graph).toContain("setpts=PTS/2,fps=30/1");
    expect(graph).toContain("setpts=PTS*2+1.998333/TB,subtitles=filename=subs.srt,setpts=(PTS-1.998333/TB)/2");
  });

  it("lays an MPEG-TS file's frame grid from the output's seek, which drops the second read early", () => {
    const ts = video_info({ name: "cam.ts", format: "mpegts", startTime: 1.4, videoStart: 1.5, duration: 8, keyframes: [0, 1, 2, 3] });
    const args = compile_conversion("convert", [input(ts)], s, caps()).steps.at(-1)!.args;
    // The read starts at 1.1 s of the file's time, a second before the key frame at 2 s (the
    // sound 0.1 s first), so its times count from 1 s of media time.
    expect(arg_after(args, "-ss")).toBe("1.1");
    const graph = arg_after(args, "-filter_complex")!;
    expect(graph).toContain("setpts=PTS/2,fps=30/1:start_time=0.499167");
    expect(graph).toContain("setpts=PTS*2+1/TB,subtitles=filename=subs.srt,setpts=(PTS-1/TB)/2");
    expect(arg_after(args.slice(args.indexOf("-i") + 2), "-ss")).toBe("0.499167");
  });
});

describe("join", () => {
  const a = input(video_info({ name: "a.mp4" }, { fps: { num: 30, den: 1 } }), "/m/a.mp4");
  const copy = settings((s) => {
    s.video.codec = "copy";
    s.audio.codec = "copy";
  });
  it.each([
    [29.97, false],
    [29.995, true],
  ])("as they are with %s against 30 fps: accepted %s", (fps, ok) => {
    const b = input(video_info({ name: "b.mp4" }, { fps: { num: fps * 1000, den: 1000 } }), "/m/it's b.mp4");
    const run = () => compile_conversion("merge", [a, b], copy, caps());
    if (!ok) expect(run).toThrow("These files differ in size, frame rate or format");
    else {
      const c = run();
      expect(c.files).toEqual([{ name: "join.txt", text: "ffconcat version 1.0\nfile '/m/a.mp4'\nfile '/m/it'\\''s b.mp4'\n" }]);
      expect(c.steps[0].args.slice(0, 10)).toEqual(["-f", "concat", "-safe", "0", "-i", "join.txt", "-map", "0:v:0", "-c:v", "copy"]);
    }
  });

  it("puts black in place of a sound file's picture when re-encoding", () => {
    const song = input(
      { name: "song.mp3", kind: "audio", duration: 7.5, audio: { index: 0, codec: "mp3", sampleRate: 44100, channels: 2 } },
      "/m/song.mp3",
    );
    const c = compile_conversion("merge", [a, song, a], default_convert_settings(), caps());
    const args = c.steps[0].args;
    expect(args).toContain("color=c=black:s=1920x1080:r=30/1");
    expect(args.slice(args.indexOf("lavfi") - 1, args.indexOf("lavfi") + 5)).toEqual([
      "-f",
      "lavfi",
      "-t",
      "7.5",
      "-i",
      "color=c=black:s=1920x1080:r=30/1",
    ]);
    expect(arg_after(args, "-filter_complex")).toContain("concat=n=3:v=1:a=1");
  });

  it("refuses to join into an animation by re-encoding", () => {
    expect(() =>
      compile_conversion(
        "merge",
        [a, a],
        settings((s) => (s.container = "gif")),
        caps(),
      ),
    ).toThrow("Join into a video or sound format.");
  });
});

describe("stills and frames", () => {
  const ten = input(video_info({ duration: 10 }));
  it("takes a poster at 9.95 s when asked for 100 s of a 10-second file", () => {
    const s = settings((s) => {
      s.container = "jpg";
      s.still = { at: 100 };
    });
    const c = compile_conversion("poster", [ten], s, caps());
    expect(c.steps[0].args).toEqual([
      "-ss",
      "9.95",
      "-i",
      "/media/Holiday.mov",
      "-map",
      "0:0",
      "-vf",
      "format=yuvj444p",
      "-frames:v",
      "1",
      "-c:v",
      "mjpeg",
      "-q:v",
      "2",
      "-update",
      "1",
      "-map_metadata",
      "-1",
      "-f",
      "image2",
      "{out}",
    ]);
    expect(c.extension).toBe("jpg");
  });

  it("samples only keyframes for a 4×4 sheet of two minutes with a keyframe every 2 s", () => {
    const s = settings((s) => (s.container = "png"));
    const c = compile_conversion("sheet", [input(video_info({ duration: 120, keyframeInterval: 2 }))], s, caps());
    const args = c.steps[0].args;
    expect(args.slice(0, 4)).toEqual(["-skip_frame", "nokey", "-ss", "3.75"]);
    expect(c.steps[0].weight).toBeCloseTo(120 * 0.02);
  });

  it("makes a sheet of 20 columns with 12", () => {
    const s = settings((s) => {
      s.container = "jpg";
      s.sheet.columns = 20;
    });
    expect(arg_after(compile_conversion("sheet", [ten], s, caps()).steps[0].args, "-vf")).toContain("tile=12x4:");
  });

  it("lists three pictures at 24 fps, the last one twice", () => {
    const pic = (n: string) => input({ name: n, kind: "image", duration: 0, video: { ...video_info().video!, codec: "png" } }, "/p/" + n);
    const c = compile_conversion("images", [pic("1.png"), pic("2.png"), pic("3.png")], default_convert_settings(), caps());
    expect(c.files[0].name).toBe("frames.txt");
    expect((c.files[0] as { text: string }).text).toBe(
      "ffconcat version 1.0\nfile '/p/1.png'\nduration 0.041667\nfile '/p/2.png'\nduration 0.041667\nfile '/p/3.png'\nduration 0.041667\nfile '/p/3.png'\n",
    );
    expect(c.duration).toBe(0.125);
    expect(arg_after(c.steps[0].args, "-t")).toBe("0.125");
  });
});

describe("requests", () => {
  it("never throws: a failing file is reported under its id and the others are sent", () => {
    const silent = { id: "x", name: "quiet.mov", path: "/m/quiet.mov", info: video_info({ name: "quiet.mov", video: undefined }) };
    const good = { id: "y", name: "Holiday.mov", path: "/m/Holiday.mov", info: video_info() };
    const r = build_convert_requests(
      "convert",
      [silent, good, { id: "z", name: "later", path: "/m/later" }],
      default_convert_settings(),
      caps(),
    );
    expect(r.requests.map((x) => x.name)).toEqual(["Holiday.mov"]);
    expect(r.errors).toEqual({ x: "quiet.mov has no picture." });
  });

  it("hands on each job's notes under its id, and names no job without notes", () => {
    const tall = { id: "t", name: "Tall.mov", path: "/m/Tall.mov", info: video_info({ name: "Tall.mov" }) };
    const plain = { id: "p", name: "Plain.mov", path: "/m/Plain.mov", info: video_info({ name: "Plain.mov" }) };
    const smart = default_convert_settings();
    smart.size = { width: 1080, height: 1920, fit: "smart" };
    const r = build_convert_requests("convert", [{ ...tall, settings: smart }, plain], default_convert_settings(), caps());
    expect(r.requests.map((x) => x.name)).toEqual(["Tall.mov", "Plain.mov"]);
    expect(r.notes).toEqual({ [r.requests[0].id]: ["Smart fit puts the picture on a blurred copy of itself."] });
    // The notes stay on the page: the request the native side checks has no such member.
    expect(Object.keys(r.requests[0])).not.toContain("notes");
  });

  it("sends a chip job without a fallback when no software encoder exists", () => {
    const r = compile_conversion("convert", [input()], starting_convert_settings(), caps(["hevc_nvenc"], [], ["libx265"]));
    expect(r.hardware).toBe(true);
    expect(r.fallback).toBeUndefined();
  });

  it("gives two ids made in the same millisecond different counters", () => {
    const ids = new Set(Array.from({ length: 50 }, () => new_job_id("j")));
    expect(ids.size).toBe(50);
  });

  it("cuts a long name at a code point", () => {
    const name = "a".repeat(199) + "😀.mov";
    const r = build_convert_requests(
      "convert",
      [{ id: "x", name, path: "/m/x.mov", info: video_info({ name }) }],
      default_convert_settings(),
      caps(),
    );
    expect(r.requests[0].name).toBe("a".repeat(199));
  });

  it("quotes single quotes in list paths", () => {
    expect(quote_path("/a/it's.mp4")).toBe("'/a/it'\\''s.mp4'");
  });
});

describe("times sent into a file count from its first picture", () => {
  // Sound 0.4 s before the picture; an MPEG-TS file whose sound starts 0.1 s first.
  const lead = video_info({ name: "lead.mp4", startTime: 0, videoStart: 0.4, duration: 6, keyframes: [0, 1, 2, 3, 4, 5] });
  const ts = video_info({ name: "cam.ts", format: "mpegts", startTime: 1.4, videoStart: 1.5, duration: 6, keyframes: [0, 1, 2, 3, 4, 5] });
  const exact = settings((s) => {
    s.video.codec = "h264";
    s.video.hardware = false;
    s.trim = { start: 1, end: 3 };
  });
  const poster = settings((s) => {
    s.container = "jpg";
    s.still = { at: 2 };
  });
  const whole = settings((s) => {
    s.video.codec = "h264";
    s.video.hardware = false;
  });
  const copy = settings((s) => {
    s.container = "mkv";
    s.video.codec = "copy";
    s.audio.codec = "copy";
  });
  const faster = (speed: number) => settings((s) => (s.speed = speed), exact);
  // Where each reads from: before the file's "-i", and among the output's options.
  const CASES: [string, ReturnType<typeof video_info>, "convert" | "poster", ConvertSettings, string[], string[]][] = [
    ["a whole conversion starts at the first picture", lead, "convert", whole, ["-ss", "0.4"], []],
    ["an exact cut", lead, "convert", exact, ["-ss", "1.398333"], ["-t", "2"]],
    ["a poster", lead, "poster", poster, ["-ss", "2.4"], []],
    // A TS seek lands on the key frame after its target: a second early, and the rest dropped.
    ["an exact cut of a TS file", ts, "convert", exact, ["-ss", "0.1"], ["-ss", "0.998333", "-t", "2"]],
    ["a TS poster, its picture read alone", ts, "poster", poster, ["-ss", "1"], ["-ss", "1"]],
    ["a whole TS conversion", ts, "convert", whole, [], ["-ss", "0.1"]],
    // A copy keeps every packet: its first pictures before a key frame, the sound before the picture.
    ["a whole copy", lead, "convert", copy, [], []],
    ["a whole TS copy", ts, "convert", copy, [], []],
    // The output's times are the source's over the speed.
    ["an exact cut at half speed", lead, "convert", faster(0.5), ["-ss", "1.398333"], ["-t", "4"]],
    ["an exact TS cut at twice the speed", ts, "convert", faster(2), ["-ss", "0.1"], ["-ss", "0.499167", "-t", "1"]],
  ];
  it.each(CASES)("%s", (_what, info, op, s, before, after) => {
    const args = compile_conversion(op, [input(info)], s, caps()).steps.at(-1)!.args;
    const at = args.indexOf("-i");
    expect(args.slice(0, at)).toEqual(before);
    const out = args.slice(at + 2);
    const seen: string[] = [];
    for (let i = 0; i < out.length - 1; i++) if (out[i] === "-ss" || out[i] === "-t") seen.push(out[i], out[++i]);
    expect(seen).toEqual(after);
  });
});

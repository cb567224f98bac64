// The export compiler's parts without ffmpeg: settings checks and encoder options, the size
// estimate, the graph toolkit and the job's shape.
import { describe, expect, it } from "vitest";
import {
  type ExportSettings,
  type FfmpegJob,
  ExportError,
  FilterGraph,
  BLENDING_QUEUE,
  FilterSources,
  LEADING_ARGS,
  type Project,
  atempo_factors,
  audio_codec_args,
  colour_adjust_filters,
  compile_export,
  content_hash,
  default_colour_adjust,
  estimate_export_size,
  export_problems,
  export_settings_for,
  filter_number,
  format_file_size,
  keyframe_expression,
  make_clip,
  new_project,
  no_overlays,
  overlay_position,
  quote_filter_path,
  video_codec_args,
} from "../src/index";

const SOFTWARE = [
  "libx264",
  "libx265",
  "libvpx-vp9",
  "libsvtav1",
  "libaom-av1",
  "prores_ks",
  "dnxhd",
  "png",
  "tiff",
  "libopus",
  "libmp3lame",
  "flac",
  "alac",
];

function project(width = 1920, height = 1080, seconds = 10): Project {
  const p = new_project({ name: "P", width, height, fps: { num: 30, den: 1 } });
  p.assets.push({
    id: "a",
    kind: "video",
    name: "a",
    path: "/m/a.mp4",
    hash: "",
    size: 0,
    duration: 60,
    hasAudio: true,
    startTime: 0,
    width,
    height,
  });
  p.tracks[0].clips.push(make_clip({ assetId: "a", start: 0, duration: seconds, in: 0, out: seconds }));
  return p;
}

function settings(patch: Partial<ExportSettings> = {}): ExportSettings {
  return { ...export_settings_for("custom", project()), ...patch };
}

describe("export settings", () => {
  it("sizes presets from the project", () => {
    const gif = export_settings_for("gif", project());
    expect([gif.width, gif.height]).toEqual([480, 270]);
    expect(export_settings_for("gif", project(1080, 1920)).height).toBe(854);
    const master = export_settings_for("master", project(1280, 720));
    expect([master.width, master.height, master.proresProfile]).toEqual([1280, 720, "hq"]);
  });

  it.each([
    [{ container: "avi" }, ["That file type is not supported."]],
    [{ container: "webm" }, ["WebM takes VP9 or AV1 with Opus sound."]],
    [{ tenBit: true }, ["10-bit works with HEVC and AV1."]],
    [{ alpha: true }, ["A transparent background needs ProRes 4444, VP9, PNG or TIFF frames."]],
    [
      { container: "mov", videoCodec: "prores", audioCodec: "pcm", alpha: true, proresProfile: "hq" },
      ["A transparent background needs ProRes 4444."],
    ],
    [{ container: "mkv", videoCodec: "vp9", audioCodec: "opus", alpha: true }, []],
    [{ container: "mov", videoCodec: "h264", audioCodec: "opus" }, ["MOV takes H.264, HEVC, ProRes or DNxHR with AAC, PCM or ALAC sound."]],
  ] as [Partial<ExportSettings>, string[]][])("problems of %j", (patch, want) => {
    expect(export_problems(settings(patch))).toEqual(want);
  });

  it.each([
    [
      "hevc 10-bit in software",
      { videoCodec: "hevc", tenBit: true },
      ["-c:v", "libx265", "-crf", "20", "-preset", "medium", "-profile:v", "main10", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"],
    ],
    ["h264 10-bit stays 8-bit", { tenBit: true }, ["-c:v", "libx264", "-crf", "20", "-preset", "medium", "-pix_fmt", "yuv420p"]],
    ["nvenc missing falls back", { hardware: "nvenc" }, ["-c:v", "libx264", "-crf", "20"]],
    ["vp9 crf 20", { videoCodec: "vp9" }, ["-c:v", "libvpx-vp9", "-crf", "25", "-b:v", "0"]],
    ["svt-av1 crf 20", { videoCodec: "av1" }, ["-c:v", "libsvtav1", "-crf", "25", "-preset", "8"]],
    ["bit rate", { quality: { mode: "bitrate", kbps: 12000 } }, ["-c:v", "libx264", "-b:v", "12000k", "-preset", "medium"]],
    [
      "prores 4444 with alpha",
      { videoCodec: "prores", proresProfile: "4444", alpha: true },
      ["-c:v", "prores_ks", "-profile:v", "4", "-vendor", "apl0", "-alpha_bits", "16", "-pix_fmt", "yuva444p10le"],
    ],
    ["png frames", { videoCodec: "png" }, ["-c:v", "png", "-pix_fmt", "rgb24", "-start_number", "1"]],
  ] as [string, Partial<ExportSettings>, string[]][])("video options: %s", (_name, patch, want) => {
    const args = video_codec_args(settings(patch), SOFTWARE);
    expect(args.slice(0, want.length)).toEqual(want);
  });

  it("uses a detected hardware encoder with its quality options", () => {
    expect(video_codec_args(settings({ hardware: "videotoolbox" }), ["h264_videotoolbox"]).slice(0, 4)).toEqual([
      "-c:v",
      "h264_videotoolbox",
      "-q:v",
      "56",
    ]);
    expect(video_codec_args(settings({ hardware: "nvenc" }), ["h264_nvenc"]).slice(0, 8)).toEqual([
      "-c:v",
      "h264_nvenc",
      "-rc",
      "vbr",
      "-cq",
      "20",
      "-b:v",
      "0",
    ]);
  });

  it("names the format this ffmpeg cannot write", () => {
    expect(() => video_codec_args(settings({ videoCodec: "hevc" }), ["libx264"])).toThrow(
      new ExportError("This copy of ffmpeg cannot write HEVC."),
    );
    expect(() => audio_codec_args(settings({ audioCodec: "opus" }), [])).toThrow("This copy of ffmpeg cannot write Opus.");
  });

  it.each([
    ["aiff", ["-c:a", "pcm_s24be"]],
    ["mxf", ["-c:a", "pcm_s24le", "-ar", "48000"]],
    ["mov", ["-c:a", "pcm_s24le"]],
    ["wav", ["-c:a", "pcm_s16le"]],
  ])("pcm in %s", (container, want) => {
    expect(audio_codec_args(settings({ container, audioCodec: "pcm" }), [])).toEqual(want);
  });
});

describe("size estimate", () => {
  it.each([
    ["youtube 1080, 60 s", { ...export_settings_for("youtube-1080", project()) }, 60, 121440000, "121 MB"],
    ["crf 21, 60 s", { quality: { mode: "crf", value: 21 } }, 60, 48096000, "48 MB"],
    ["crf 27 halves the picture", { quality: { mode: "crf", value: 27 } }, 60, (6220.8 / 2 + 192) * 7500, "25 MB"],
    ["wav, 10 s", { container: "wav", videoCodec: "none", audioCodec: "pcm" }, 10, 1920000, "2 MB"],
    ["aiff, 10 s", { container: "aiff", videoCodec: "none", audioCodec: "pcm" }, 10, 2880000, "3 MB"],
    ["nothing", { videoCodec: "none", audioCodec: "none" }, 10, 0, "1 KB"],
  ] as [string, Partial<ExportSettings>, number, number, string][])("%s", (_n, patch, seconds, bytes, text) => {
    const s = settings({ width: 1920, height: 1080, fps: { num: 30, den: 1 }, ...patch });
    expect(estimate_export_size(s, seconds)).toBeCloseTo(bytes, 3);
    expect(format_file_size(estimate_export_size(s, seconds))).toBe(text);
  });

  it("writes gigabytes with one decimal", () => {
    expect(format_file_size(1_234_000_000)).toBe("1.2 GB");
  });
});

describe("graph toolkit", () => {
  it("writes numbers in their shortest form", () => {
    expect([filter_number(1 / 3), filter_number(2), filter_number(-0.0000001), filter_number(1e-7 - 5)]).toEqual([
      "0.333333",
      "2",
      "0",
      "-5",
    ]);
  });

  it("opens a file once and splits each stream as often as it is used", () => {
    const s = new FilterSources();
    const a = s.input("media:/a.mp4", ["-i", "/a.mp4"]);
    s.take(a, "v");
    s.take(s.input("media:/a.mp4", ["-i", "/a.mp4"]), "v");
    s.take(a, "a");
    s.take(a, "v");
    expect(s.args).toEqual(["-i", "/a.mp4"]);
    expect(s.prelude()).toEqual(["[0:v]split=3[s0][s1][s3]", "[0:a]anull[s2]"]);
  });

  it.each([
    [
      "windows out of order with gaps",
      [
        [2, 3],
        [0.5, 1],
        [1, 1.5],
      ],
      ["[0:v]segment=timestamps=1|1.5[s1][s2][s0]"],
    ],
    ["one window", [[1, 2]], ["[0:v]null[s0]"]],
    [
      "overlapping windows",
      [
        [0, 1],
        [0.5, 1.5],
      ],
      ["[0:v]split=2[s0][s1]"],
    ],
    ["a use of the whole stream", [[0, 1], undefined], ["[0:v]split=2[s0][s1]"]],
  ] as [string, ([number, number] | undefined)[], string[]][])(
    "cuts a stream at its windows' ends with no sink for the frames between them: %s",
    (_name, windows, want) => {
      const s = new FilterSources();
      const a = s.input("media:/a.mp4", ["-i", "/a.mp4"]);
      for (const w of windows) s.take(a, "v", w);
      expect(s.prelude()).toEqual(want);
    },
  );

  it.each([
    [
      "pieces in order share an opening",
      [
        [0, 1, "main"],
        [1, 2, "main"],
        [5, 6, "main"],
      ],
      ["-i", "/a.mp4"],
      ["[0:v]segment=timestamps=1|2[s0][s1][s2]"],
    ],
    [
      "a piece before the last one read starts a run of a list of the file, a whole second before it",
      [
        [60, 120, "main"],
        [0, 60, "main"],
        [2.5, 3, "main"],
      ],
      ["-seek_timestamp", "1", "-ss", "0", "-f", "concat", "-safe", "0", "-i", "/tmp/job/pieces-0.ffconcat"],
      [
        "[0:v]segment=timestamps=61|126[s0r][s1r][s2r]",
        "[s0r]setpts=PTS+59/TB[s0]",
        "[s1r]setpts=PTS-66/TB[s1]",
        "[s2r]setpts=PTS-131/TB[s2]",
      ],
      [
        "ffconcat version 1.0",
        "file '/a.mp4'",
        "inpoint 59",
        "outpoint 121",
        "duration 66",
        "file '/a.mp4'",
        "inpoint 0",
        "outpoint 61",
        "duration 66",
        "file '/a.mp4'",
        "inpoint 1",
        "outpoint 4",
        "duration 7",
        "",
      ],
    ],
    [
      "the same piece placed three times",
      [
        [0, 40, "main"],
        [0, 40, "main"],
        [0, 40, "main"],
      ],
      ["-seek_timestamp", "1", "-ss", "0", "-f", "concat", "-safe", "0", "-i", "/tmp/job/pieces-0.ffconcat"],
      ["[0:v]segment=timestamps=40|85[s0][s1r][s2r]", "[s1r]setpts=PTS-45/TB[s1]", "[s2r]setpts=PTS-90/TB[s2]"],
      [
        "ffconcat version 1.0",
        "file '/a.mp4'",
        "inpoint 0",
        "outpoint 41",
        "duration 45",
        "file '/a.mp4'",
        "inpoint 0",
        "outpoint 41",
        "duration 45",
        "file '/a.mp4'",
        "inpoint 0",
        "outpoint 41",
        "duration 45",
        "",
      ],
    ],
    [
      "pieces read at once (above the main track) each open the file",
      [
        [10, 20],
        [30, 40],
      ],
      ["-ss", "9", "-itsoffset", "9", "-i", "/a.mp4", "-ss", "29", "-itsoffset", "29", "-i", "/a.mp4"],
      ["[0:v]null[s0]", "[1:v]null[s1]"],
    ],
    [
      "neighbours in a blending queue never share a reader; the next but one does",
      [
        [3, 4, BLENDING_QUEUE + "0"],
        [0, 1.2, BLENDING_QUEUE + "0"],
        [4.5, 6, BLENDING_QUEUE + "0"],
        [1.5, 3, BLENDING_QUEUE + "0"],
      ],
      ["-ss", "2", "-itsoffset", "2", "-i", "/a.mp4", "-i", "/a.mp4"],
      ["[0:v]segment=timestamps=4[s0][s2]", "[1:v]segment=timestamps=1.2[s1][s3]"],
    ],
  ] as [string, [number, number, string?][], string[], string[], string[]?][])(
    "reads each placement's piece of a file: %s",
    (_name, pieces, args, prelude, list) => {
      const s = new FilterSources("/tmp/job");
      for (const [a, b, queue] of pieces) s.piece("media:/a.mp4", "/a.mp4", ["-i", "/a.mp4"], "v", [a, b], queue, 0);
      expect(s.args).toEqual(args);
      expect(s.prelude()).toEqual(prelude);
      expect(s.lists().map((f) => [f.name, ...f.text.split("\n")])).toEqual(list ? [["pieces-0.ffconcat", ...list]] : []);
    },
  );

  it("reads a file out of its order through lists only in containers that index their key frames, and its sound where stamped by the sample", () => {
    const s = new FilterSources("/tmp/job");
    for (const w of [
      [2, 3],
      [0, 1],
    ] as [number, number][]) {
      s.piece("media:/b.ts", "/b.ts", ["-i", "/b.ts"], "v", w, "main", 1.4);
      s.piece("sound:/c.mov", "/c.mov", ["-vn", "-i", "/c.mov"], "a", w, "main", 0);
      s.piece("sound:/d.mkv", "/d.mkv", ["-vn", "-i", "/d.mkv"], "a", w, "main", 0);
    }
    expect(s.args).toEqual([
      "-i",
      "/b.ts",
      "-vn",
      "-seek_timestamp",
      "1",
      "-ss",
      "0",
      "-f",
      "concat",
      "-safe",
      "0",
      "-i",
      "/tmp/job/pieces-1.ffconcat",
      "-vn",
      "-i",
      "/d.mkv",
      "-i",
      "/b.ts",
      "-vn",
      "-i",
      "/d.mkv",
    ]);
    expect(s.prelude()).toEqual([
      "[0:v]null[s0]",
      "[1:a]asegment=timestamps=2[s1r][s4r]",
      "[s1r]asetpts=PTS+1/TB[s1]",
      "[s4r]asetpts=PTS-7/TB[s4]",
      "[2:a]anull[s2]",
      "[3:v]null[s3]",
      "[4:a]anull[s5]",
    ]);
  });

  it.each([
    // The engine's times count from the file's first frame; a list's points are in the file's own timestamps.
    [3.946, ["inpoint 4.946", "outpoint 7.946", "duration 7", "inpoint 3.946", "outpoint 5.946", "duration 6"]],
    [-0.007, ["inpoint 0.993", "outpoint 3.993", "duration 7", "inpoint -0.007", "outpoint 1.993", "duration 6"]],
  ])("writes a list's points at the file's start time %s on", (start, points) => {
    const s = new FilterSources("/tmp/job");
    for (const w of [
      [2.5, 3],
      [0, 1],
    ] as [number, number][])
      s.piece("media:/a.mkv", "/a.mkv", ["-i", "/a.mkv"], "v", w, "main", start);
    expect(
      s
        .lists()[0]
        .text.split("\n")
        .filter((l) => !l.startsWith("file ") && l !== "" && !l.startsWith("ffconcat")),
    ).toEqual(points);
    expect(s.prelude()).toEqual(["[0:v]segment=timestamps=2[s0r][s1r]", "[s0r]setpts=PTS+1/TB[s0]", "[s1r]setpts=PTS-7/TB[s1]"]);
  });

  it("opens a file again for a piece out of its order when the file's start time is unknown", () => {
    const s = new FilterSources("/tmp/job");
    s.piece("media:/a.mkv", "/a.mkv", ["-i", "/a.mkv"], "v", [2.5, 3], "main");
    s.piece("media:/a.mkv", "/a.mkv", ["-i", "/a.mkv"], "v", [0, 1], "main");
    expect(s.args).toEqual(["-ss", "1.5", "-itsoffset", "1.5", "-i", "/a.mkv", "-i", "/a.mkv"]);
    expect(s.lists()).toEqual([]);
  });

  it("seeks only video, and only in files whose container indexes its key frames", () => {
    const s = new FilterSources();
    s.piece("sound:/a.mp4", "/a.mp4", ["-vn", "-i", "/a.mp4"], "a", [30, 40]);
    s.piece("media:/b.ts", "/b.ts", ["-i", "/b.ts"], "v", [30, 40]);
    s.piece("media:/c.MKV", "/c.MKV", ["-i", "/c.MKV"], "v", [30.25, 40]);
    expect(s.args).toEqual(["-vn", "-i", "/a.mp4", "-i", "/b.ts", "-ss", "29.25", "-itsoffset", "29.25", "-i", "/c.MKV"]);
  });

  it("names every output pad", () => {
    const g = new FilterGraph();
    expect(g.add([], "color=c=red")).toBe("n0");
    expect(g.add(["n0", "s1"], "overlay")).toBe("n1");
    expect(g.lines).toEqual(["color=c=red[n0]", "[n0][s1]overlay[n1]"]);
    expect([g.label(), g.label()]).toEqual(["x0", "x1"]);
  });

  it("turns keyframes into an expression of time", () => {
    const k = [
      { t: 1, v: 0, ease: "linear" as const },
      { t: 3, v: 1, ease: "linear" as const },
    ];
    expect(keyframe_expression(k, (v) => v, "(t-0)")).toBe("if(lt((t-0),1),0,if(lt((t-0),3),0+(1)*(((t-0)-1)/2),1))");
    expect(keyframe_expression([{ ...k[0], ease: "hold" }, k[1]], (v) => v, "T")).toBe("if(lt(T,1),0,if(lt(T,3),0,1))");
    expect(keyframe_expression([], (v) => v, "T")).toBe("0");
  });

  it("writes colour adjustments in their order, with the look applied", () => {
    const a = { ...default_colour_adjust(), brightness: 0.5, exposure: 0.5, tint: 0.4, shadows: 1, blur: 0.5 };
    expect(colour_adjust_filters(a, 540)).toBe(
      "eq=brightness=0.15,lutyuv=y='clip(val*2,minval,maxval)',colorbalance=gs=-0.1:gm=-0.1:gh=-0.1," +
        "curves=master='0/0 0.25/0.37 0.5/0.5 0.75/0.75 1/1',gblur=sigma=10",
    );
    expect(colour_adjust_filters(default_colour_adjust())).toBe("");
    expect(colour_adjust_filters(default_colour_adjust(), 1080, { contrast: "if(lt(t,1),1,2)" })).toBe(
      "eq=contrast='if(lt(t,1),1,2)':eval=frame",
    );
    const looked = colour_adjust_filters({ ...default_colour_adjust(), look: { id: "mono", amount: 1 } });
    expect(looked).toBe("eq=contrast=1.048:saturation=0");
  });

  it("quotes paths and hashes texts", () => {
    // ffmpeg's token reader: "\\" takes the next character, "'" quotes up to the next "'".
    const token = (text: string, terms: string): [string, string] => {
      let out = "";
      let i = 0;
      while (i < text.length && !terms.includes(text[i]!)) {
        const c = text[i++]!;
        if (c === "\\" && i < text.length) out += text[i++];
        else if (c === "'") {
          while (i < text.length && text[i] !== "'") out += text[i++];
          i++;
        } else out += c;
      }
      return [out, text.slice(i)];
    };
    for (const path of ["/home/o'neil/.cache/x.cube", "C:\\tmp\\it's.cube", "/t/a'b\\c:d,e;f[g]h%i\nj k/x.cube", "/t/''\\'/x.cube"]) {
      // The graph reader takes the filter's whole option text, the option reader its value.
      const [options, rest] = token("file=" + quote_filter_path(path) + ":interp=linear", "[],;");
      expect(rest).toBe("");
      const [first, after] = token(options, ":");
      expect(first).toBe("file=" + path);
      expect(after).toBe(":interp=linear");
    }
    expect(content_hash("")).toBe("811c9dc51b873593");
    expect(content_hash("abc")).not.toBe(content_hash("abd"));
  });

  it("centres overlays and offsets them", () => {
    expect(overlay_position({ x: "0", y: "0" })).toBe("x='(W-w)/2':y='(H-h)/2'");
    expect(overlay_position({ x: "66.666667", y: "-5" })).toBe("x='(W-w)/2+66.666667':y='(H-h)/2+-5'");
  });

  it.each([
    [4, [2, 2]],
    [3, [2, 1.5]],
    [0.25, [0.5, 0.5]],
    [0.3, [0.5, 0.6]],
    [1, [1]],
  ])("atempo factors of %s", (speed, want) => {
    expect(atempo_factors(speed).map((f) => Number(f.toFixed(6)))).toEqual(want);
  });
});

describe("the job", () => {
  const options = { output: "/out/x.mp4", encoders: SOFTWARE, tempDir: "/tmp/job/" };

  it.each([
    ["an opaque H.264 cut of the export's size", {}, {}, {}, 0],
    ["a cut scaled up to fill the export exactly", { width: 1280, height: 720 }, {}, {}, 0],
    ["an export smaller than the project", {}, {}, { width: 1280, height: 720 }, 0],
    ["a codec that is not known", { codec: undefined }, {}, {}, 1],
    ["a codec that can carry transparency", { codec: "prores" }, {}, {}, 1],
    ["a picture with bars", { width: 1440, height: 1080 }, {}, {}, 1],
    ["a half-opaque clip", {}, { opacity: 0.5 }, {}, 1],
    ["a scaled clip", {}, { scale: 1.1 }, {}, 1],
    ["a moved clip", {}, { x: 10 }, {}, 1],
    ["a faded clip", {}, { fadeIn: 0.5 }, {}, 1],
  ] as [string, Record<string, unknown>, Record<string, number>, Partial<ExportSettings>, number][])(
    "draws a main-track cut over a canvas only when it would not cover it: %s",
    (_name, asset, change, patch, canvas) => {
      const p = project();
      Object.assign(p.assets[0], { codec: "h264" }, asset);
      const c = p.tracks[0].clips[0];
      if (change.fadeIn !== undefined) c.fadeIn = change.fadeIn;
      else c.transform = { ...c.transform, ...change };
      const job = compile_export(p, settings(patch), no_overlays(), options);
      // The clip lasts the whole export: no canvas beneath the track either way.
      expect(job.filterScript!.split("overlay=").length - 1).toBe(canvas);
      expect(job.filterScript!.split("color=c=").length - 1).toBe(canvas);
    },
  );

  it("begins with the fixed options, reads the graph from the scratch folder and ends with the output", () => {
    const p = project(1920, 1080, 10.01);
    const job = compile_export(p, settings(), no_overlays(), options);
    expect(job.args.slice(0, 7)).toEqual(["-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-y"]);
    // The sound opens the file again without its picture.
    expect(job.args.slice(7, 14)).toEqual(["-i", "/m/a.mp4", "-vn", "-i", "/m/a.mp4", "-filter_complex_script", "/tmp/job/filter.txt"]);
    expect(job.args.slice(-5)).toEqual(["-t", "10", "-f", "mp4", "/out/x.mp4"]);
    expect(job.args).toContain("+faststart");
    expect(job.files).toBeUndefined();
    expect(job.sequence).toBeUndefined();
    expect(job.duration).toBe(10);
  });

  it("maps one sound for a sound-only export and the palette for a GIF", () => {
    const p = project();
    const sound = compile_export(p, settings({ container: "wav", videoCodec: "none", audioCodec: "pcm" }), no_overlays(), options);
    expect(sound.args.filter((a) => a === "-map")).toHaveLength(1);
    expect(sound.args).not.toContain("-fps_mode");
    const gif = compile_export(p, export_settings_for("gif", p), no_overlays(), options);
    expect(gif.args.slice(gif.args.indexOf("-map"), gif.args.indexOf("-map") + 3)).toEqual(["-map", "[gout]", "-fps_mode"]);
    const png = compile_export(p, settings({ container: "png", videoCodec: "png", audioCodec: "none" }), no_overlays(), options);
    expect([png.sequence, png.args[png.args.length - 2]]).toEqual([true, "image2"]);
  });

  it.each([
    ["an empty project", (p: Project) => (p.tracks[0].clips = []), {}, "There is nothing to export yet."],
    ["a range inside one frame", () => undefined, { range: { start: 1, end: 1.01 } }, "The range to export is empty."],
    ["a lost asset", (p: Project) => (p.assets = []), {}, "A media file is missing from the project (unnamed clip)."],
    [
      "an undrawn title",
      (p: Project) => p.tracks[0].clips.push(make_clip({ start: 10, duration: 1, text: {} as never })),
      {},
      "A title has not been drawn yet.",
    ],
    [
      "an undrawn transition",
      (p: Project) =>
        p.tracks[0].clips.push(
          make_clip({ assetId: "a", start: 10, duration: 2, in: 20, out: 22, transitionIn: { kind: "gl-fade", duration: 1 } }),
        ),
      {},
      "A transition has not been drawn yet.",
    ],
    [
      "an unread LUT",
      (p: Project) =>
        (p.tracks[0].clips[0].grade = {
          lift: { r: 0, g: 0, b: 0, y: 0 },
          gamma: { r: 0, g: 0, b: 0, y: 0 },
          gain: { r: 0, g: 0, b: 0, y: 0 },
          hsl: {},
          curves: {},
          lut: { kind: "file", path: "/x.cube", name: "Teal", strength: 1 },
        }),
      {},
      "The LUT Teal could not be read.",
    ],
  ] as [string, (p: Project) => void, Partial<ExportSettings>, string][])("refuses %s", (_n, change, patch, message) => {
    const p = project();
    change(p);
    expect(() => compile_export(p, settings(patch), no_overlays(), options)).toThrow(new ExportError(message));
  });

  it("takes half a second of extra source on each side of a one-second dissolve, padding what the media lacks", () => {
    const p = project();
    p.tracks[0].clips = [
      make_clip({ assetId: "a", start: 0, duration: 2, in: 10, out: 12 }),
      make_clip({ assetId: "a", start: 2, duration: 2, in: 0.2, out: 2.2, transitionIn: { kind: "cross-dissolve", duration: 1 } }),
    ];
    const job = compile_export(p, settings(), no_overlays(), options);
    // From the frame on screen at the window's start, a frame before it.
    expect(job.filterScript).toContain("trim=start=9.966667:end=12.5,");
    // The media's first frame comes on 0.3 s into the clip's head (less the stamps' tolerance),
    // and the rate filter repeats it before then.
    expect(job.filterScript).toContain(
      "trim=start=0:end=2.2,tpad=stop=1:stop_mode=clone,settb=AVTB,setpts=PTS+299250,fps=30/1:start_time=0:round=up,",
    );
    expect(job.filterScript).toContain("xfade=transition=fade:duration=1:offset=1.5");
    expect(job.filterScript).toContain("afade=t=in:st=0.3:d=1:curve=qsin");
  });

  /** N pieces of 0.5 s of the 60 s file, in the file's order or reversed, cut or joined by dissolves. */
  function pieces(n: number, reversed: boolean, dissolve: boolean): Project {
    const p = project();
    p.tracks[0].clips = Array.from({ length: n }, (_, i) => {
      const k = reversed ? n - 1 - i : i;
      const transition = dissolve && i > 0 ? { transitionIn: { kind: "cross-dissolve" as const, duration: 0.2 } } : {};
      return make_clip({ assetId: "a", start: i * 0.5, duration: 0.5, in: k * 0.5, out: k * 0.5 + 0.5, ...transition });
    });
    return p;
  }

  /** Each input's options and the name after its "-i". */
  function inputs(job: FfmpegJob): { options: string[]; name: string }[] {
    const out: { options: string[]; name: string }[] = [];
    let from = LEADING_ARGS.length;
    job.args.forEach((a, i) => {
      if (a !== "-i") return;
      out.push({ options: job.args.slice(from, i), name: job.args[i + 1] });
      from = i + 2;
    });
    return out;
  }
  const pictures = (job: FfmpegJob) => inputs(job).filter((i) => !i.options.includes("-vn"));

  it.each([
    [2, false],
    [2, true],
    [10, true],
    [100, true],
    [100, false],
  ])("opens the file once for the picture and once for the sound however its %i cuts are ordered (reversed: %s)", (n, reversed) => {
    const job = compile_export(pieces(n, reversed, false), settings(), no_overlays(), options);
    expect(inputs(job).length).toBe(2);
    const lists = job.files ?? [];
    // In the file's order each stream is read in one run; reversed, in a run for each piece.
    expect(lists.map((f) => f.text.split("\n").filter((l) => l.startsWith("file ")).length)).toEqual(reversed ? [n, n] : []);
    for (const f of lists) expect(f.text.split("\n").filter((l) => l.startsWith("inpoint ")).length).toBe(n);
  });

  it.each([3, 10, 40])("reads the pictures of a transition's group through two openings of the file, however many (%i, reversed)", (n) => {
    const job = compile_export(pieces(n, true, true), settings(), no_overlays(), options);
    expect(pictures(job).length).toBe(2);
    // Neighbours blend at once: each reads another opening.
    expect(job.filterScript).toMatch(n > 3 ? /\[0:v\]segment=timestamps=[^;]*;.*\[1:v\]segment=timestamps=/ : /\[0:v\]segment=timestamps=/);
  });

  it("reads a group's pieces out of the file's order through a list while its neighbours keep their own opening", () => {
    const p = project();
    const dissolve = { kind: "cross-dissolve" as const, duration: 1 };
    p.tracks[0].clips = [
      make_clip({ assetId: "a", start: 0, duration: 10, in: 40, out: 50 }),
      make_clip({ assetId: "a", start: 10, duration: 10, in: 10, out: 20, transitionIn: dissolve }),
      make_clip({ assetId: "a", start: 20, duration: 10, in: 30, out: 40, transitionIn: dissolve }),
    ];
    const job = compile_export(p, settings(), no_overlays(), options);
    expect(pictures(job).map((i) => i.name)).toEqual(["/tmp/job/pieces-0.ffconcat", "/m/a.mp4"]);
    // The second seeks to a second before its piece; the first and third are runs of one list.
    expect(job.args.slice(job.args.indexOf("/m/a.mp4") - 5, job.args.indexOf("/m/a.mp4") - 1)).toEqual(["-ss", "8.5", "-itsoffset", "8.5"]);
    expect(job.files?.[0]).toEqual({
      name: "pieces-0.ffconcat",
      text: "ffconcat version 1.0\nfile '/m/a.mp4'\ninpoint 39\noutpoint 52\nduration 45\nfile '/m/a.mp4'\ninpoint 28\noutpoint 41\nduration 17\n",
    });
    expect(job.filterScript).toMatch(
      /^\[0:v\]segment=timestamps=11\.5\[(s\d+)r\]\[(s\d+)r\];\[\1r\]setpts=PTS\+39\/TB\[\1\];\[\2r\]setpts=PTS-17\/TB\[\2\];\[1:v\]null\[s\d+\];/,
    );
  });

  it("shares one table file between equal grades", () => {
    const p = project();
    const grade = {
      lift: { r: 0, g: 0, b: 0, y: 0.2 },
      gamma: { r: 0, g: 0, b: 0, y: 0 },
      gain: { r: 0, g: 0, b: 0, y: 0 },
      hsl: {},
      curves: {},
    };
    p.tracks[0].clips = [
      make_clip({ assetId: "a", start: 0, duration: 2, in: 0, out: 2, grade }),
      make_clip({ assetId: "a", start: 2, duration: 2, in: 2, out: 4, grade: { ...grade } }),
    ];
    const job = compile_export(p, settings(), no_overlays(), options);
    expect(job.files).toHaveLength(1);
    expect(job.files![0].name).toMatch(/^grade-[0-9a-f]{16}-1d\.cube$/);
    expect(job.filterScript!.split("lut1d=file=" + quote_filter_path("/tmp/job/" + job.files![0].name)).length).toBe(3);
  });

  it.each([
    ["H.264", { videoCodec: "h264" }, "420"],
    ["ProRes 422", { container: "mov", videoCodec: "prores", proresProfile: "hq" }, "444"],
    ["PNG frames", { container: "png", videoCodec: "png", audioCodec: "none" }, "444"],
  ] as const)("keeps colour at the output's resolution between filters for %s", (_name, patch, chroma) => {
    const p = project();
    const t = {
      ...p.tracks[0],
      id: "t2",
      main: false,
      name: "V2",
      clips: [make_clip({ assetId: "a", start: 0, duration: 1, in: 0, out: 1 })],
    };
    t.clips[0].transform = { ...t.clips[0].transform, scale: 0.5, x: 101 };
    p.tracks.unshift(t);
    const script = compile_export(p, settings(patch as Partial<ExportSettings>), no_overlays(), options).filterScript!;
    const other = chroma === "444" ? "420p" : "444p";
    expect(script).toContain("yuv" + chroma + "p");
    expect(script).not.toContain("yuv" + other);
    expect(script).not.toContain("yuva" + other);
    // At full colour resolution a picture may sit on an odd pixel.
    expect(script.includes("overlay=x='(W-w)/2+101'") && script.includes(":format=yuv444")).toBe(chroma === "444");
  });

  it("places a picture-in-picture clip in output pixels", () => {
    const p = project();
    const t = {
      ...p.tracks[0],
      id: "t2",
      main: false,
      name: "V2",
      clips: [make_clip({ assetId: "a", start: 0, duration: 1, in: 0, out: 1 })],
    };
    t.clips[0].transform = { ...t.clips[0].transform, scale: 0.5, x: 100 };
    p.tracks.unshift(t);
    const job = compile_export(p, settings({ width: 1280, height: 720 }), no_overlays(), options);
    expect(job.filterScript).toContain("overlay=x='(W-w)/2+66.666667':y='(H-h)/2':eof_action=pass:shortest=0:enable='between(t,0,1)'");
  });

  it("normalises loudness after the mix, mutes muted tracks and delays clips to their place", () => {
    const p = project();
    p.tracks[1].clips.push(make_clip({ assetId: "a", start: 2.5, duration: 1, in: 0, out: 1, pan: -1 }));
    const job = compile_export(p, settings({ loudness: -14 }), no_overlays(), options);
    expect(job.filterScript).toContain("adelay=delays=120000S:all=1");
    expect(job.filterScript).toContain("pan=stereo|c0=1*c0|c1=0*c1");
    expect(job.filterScript).toContain("amix=inputs=3:normalize=0:duration=longest:dropout_transition=0");
    expect(job.filterScript).toMatch(/loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000/);
    p.tracks[1].muted = true;
    p.tracks[0].solo = true;
    const muted = compile_export(p, settings(), no_overlays(), options);
    expect(muted.filterScript).toContain("amix=inputs=2");
  });
});

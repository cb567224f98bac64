// The converter's judgement: presets, capability tests, the problem list, the normaliser,
// the size estimate and the naming of outputs.
import { describe, expect, it } from "vitest";
import {
  ConvertError,
  type ConvertOperation,
  type ConvertSettings,
  apply_convert_preset,
  can_write_container,
  check_conversion,
  conversion_extension,
  conversion_stem,
  default_convert_settings,
  estimate_conversion_size,
  normalise_convert_settings,
  starting_convert_settings,
  takes_as_is,
} from "../src/index";
import { caps, input, video_info } from "./convert_fixtures";

function settings(change: (s: ConvertSettings) => void, base = default_convert_settings()): ConvertSettings {
  const s = structuredClone(base);
  change(s);
  return s;
}

const hevcFile = input(video_info({ name: "clip.mkv" }, { codec: "hevc" }));
const song = input({
  name: "song.wav",
  kind: "audio",
  duration: 30,
  audio: { index: 0, codec: "pcm_s16le", sampleRate: 48000, channels: 2 },
});

describe("check_conversion", () => {
  const cases: [string, ConvertOperation, ReturnType<typeof input>[], (s: ConvertSettings) => void, string[]][] = [
    ["unknown container", "convert", [input()], (s) => (s.container = "flv"), ["That format is not supported."]],
    ["no input", "convert", [], () => {}, ["Add a file first."]],
    ["join of one file", "merge", [input()], () => {}, ["Joining needs two files or more."]],
    ["poster into mp4", "poster", [input()], () => {}, ["Pictures are saved as JPEG, PNG or WebP."]],
    ["poster of a song", "poster", [song], (s) => (s.container = "png"), ["This file has no picture."]],
    [
      "frames of a video into wav",
      "images",
      [input()],
      (s) => {
        s.container = "wav";
        s.audio.codec = "pcm16";
        s.video.codec = "none";
      },
      ["Frames to video takes pictures only.", "Pick a video or animation format."],
    ],
    [
      "codec the container lacks",
      "convert",
      [input()],
      (s) => (s.container = "webm"),
      ["WebM cannot hold H.264.", "WebM cannot hold AAC."],
    ],
    [
      "copy of HEVC into WebM",
      "convert",
      [hevcFile],
      (s) => {
        s.container = "webm";
        s.video.codec = "copy";
        s.audio.codec = "copy";
      },
      ["WebM cannot hold this file's HEVC picture as it is.", "WebM cannot hold this file's AAC sound as it is."],
    ],
    [
      "10-bit H.264 is fine, 10-bit VP9 is not",
      "convert",
      [input()],
      (s) => {
        s.container = "webm";
        s.video.codec = "vp9";
        s.audio.codec = "opus";
        s.video.tenBit = true;
      },
      ["VP9 here is 8-bit only."],
    ],
    [
      "transparent H.264",
      "convert",
      [input()],
      (s) => (s.video.alpha = true),
      ["H.264 cannot keep transparency. Use ProRes 4444, VP9, FFV1 or CineForm."],
    ],
    [
      "transparent ProRes HQ",
      "convert",
      [input()],
      (s) => {
        s.container = "mov";
        s.video.codec = "prores";
        s.video.alpha = true;
      },
      ["Transparency needs ProRes 4444 or 4444 XQ."],
    ],
    [
      "transparent VP9 in MP4",
      "convert",
      [input()],
      (s) => {
        s.video.codec = "vp9";
        s.video.alpha = true;
      },
      ["Transparent VP9 goes in WebM or MKV."],
    ],
    ["speed", "convert", [input()], (s) => (s.speed = 5), ["Speed goes from a quarter to four times."]],
    ["backwards cut", "convert", [input()], (s) => (s.trim = { start: 5, end: 5 }), ["The end of the cut must come after its start."]],
    ["frame size", "convert", [input()], (s) => (s.size = { width: 0, height: 0, fit: "fit" }), ["That frame size is not possible."]],
    [
      "fit without both sides",
      "convert",
      [input()],
      (s) => (s.size = { width: 1080, height: 0, fit: "crop" }),
      ["Give a width and a height for that fit."],
    ],
    ["size target", "convert", [input()], (s) => (s.video.quality = { mode: "size", megabytes: 0 }), ["Give a target size above zero."]],
    [
      "subtitles in AVI",
      "convert",
      [input()],
      (s) => {
        s.container = "avi";
        s.audio.codec = "mp3";
        s.subtitles = { mode: "add", path: "/s.srt", language: "en" };
      },
      ["AVI cannot hold subtitles. Burn them in, or use MP4, MOV, MKV or WebM."],
    ],
    ["a sound file into a picture", "convert", [song], () => {}, ["song.wav has no picture."]],
    [
      "a silent video into M4A",
      "convert",
      [input(video_info({ audio: undefined }))],
      (s) => {
        s.container = "m4a";
        s.video.codec = "none";
      },
      ["Holiday.mov has no sound."],
    ],
    [
      "copy with a turn",
      "convert",
      [input()],
      (s) => {
        s.video.codec = "copy";
        s.rotate = 90;
      },
      ["Changing the picture needs a re-encode. Pick a codec instead of Copy."],
    ],
    [
      "copy with a shrink to the size it has",
      "convert",
      [input()],
      (s) => {
        s.video.codec = "copy";
        s.size = { width: 1920, height: 1080, fit: "fit" };
      },
      [],
    ],
    [
      "copy with a shrink of a larger picture",
      "convert",
      [input(video_info({}, { width: 3840, height: 2160, displayWidth: 3840, displayHeight: 2160 }))],
      (s) => {
        s.video.codec = "copy";
        s.size = { width: 1920, height: 1080, fit: "fit" };
      },
      ["Changing the picture needs a re-encode. Pick a codec instead of Copy."],
    ],
    [
      "copy stretched to the size it has",
      "convert",
      [input()],
      (s) => {
        s.video.codec = "copy";
        s.size = { width: 1920, height: 1080, fit: "stretch" };
      },
      ["Changing the picture needs a re-encode. Pick a codec instead of Copy."],
    ],
    [
      "sound copy with loudness",
      "convert",
      [input()],
      (s) => {
        s.audio.codec = "copy";
        s.loudness = { target: -14, truePeak: -1 };
      },
      ["Changing the sound needs a re-encode. Pick a sound codec instead of Copy."],
    ],
    ["cut after the end", "convert", [input()], (s) => (s.trim = { start: 61, end: 70 }), ["The cut starts after the end of Holiday.mov."]],
    [
      "smart cut of VP9",
      "convert",
      [input(video_info({}, { codec: "vp9" }))],
      (s) => {
        s.container = "mkv";
        s.video.codec = "copy";
        s.audio.codec = "copy";
        s.cut = "smart";
        s.trim = { start: 1, end: 5 };
      },
      ["Smart cut works on H.264 and HEVC. Use a fast cut or re-encode."],
    ],
    [
      "fast cut that encodes",
      "convert",
      [input()],
      (s) => {
        s.cut = "fast";
        s.trim = { start: 1, end: 5 };
      },
      ["Fast and smart cuts copy the picture. Pick Copy, or use an exact cut."],
    ],
    ...(
      [
        ["fast", "m4a", "none"],
        ["smart", "m4a", "none"],
        ["fast", "mp4", "none"],
        ["smart", "mkv", "none"],
      ] as const
    ).map(
      ([cut, container, picture]) =>
        [
          "sound copied alone, " + cut + " cut into " + container,
          "convert",
          [input()],
          (s: ConvertSettings) => {
            s.container = container;
            s.video.codec = picture;
            s.audio.codec = "copy";
            s.cut = cut;
            s.trim = { start: 1, end: 5 };
          },
          [],
        ] as [string, ConvertOperation, ReturnType<typeof input>[], (s: ConvertSettings) => void, string[]],
    ),
    [
      "sound encoded alone, fast cut into m4a",
      "convert",
      [input()],
      (s) => {
        s.container = "m4a";
        s.video.codec = "none";
        s.audio.codec = "aac";
        s.cut = "fast";
        s.trim = { start: 1, end: 5 };
      },
      [],
    ],
    [
      "exact cut that copies",
      "convert",
      [input()],
      (s) => {
        s.video.codec = "copy";
        s.trim = { start: 1, end: 5 };
      },
      ["An exact cut re-encodes the picture. Pick a codec, or use a fast or smart cut."],
    ],
  ];
  it.each(cases)("%s", (_name, op, inputs, change, problems) => {
    expect(check_conversion(op, inputs, settings(change), caps())).toEqual(problems);
  });

  it("names what this engine cannot write", () => {
    const bare = caps([], [], ["libx264"]);
    expect(check_conversion("convert", [input()], default_convert_settings(), bare)).toEqual([
      "This copy of the video engine cannot write H.264.",
    ]);
    const noGif = caps([], [], ["gif"]);
    expect(check_conversion("convert", [input()], apply_convert_preset("gif"), noGif)).toEqual([
      "This copy of the video engine cannot write GIF.",
    ]);
    const s = settings((s) => (s.subtitles = { mode: "burn", path: "/s.srt", language: "" }));
    expect(check_conversion("convert", [input()], s, caps([], ["subtitles"]))).toEqual([
      "This copy of the video engine cannot draw subtitles.",
    ]);
    expect(
      check_conversion(
        "convert",
        [input()],
        settings((s) => (s.toneMap = "on")),
        caps([], ["zscale"]),
      ),
    ).toEqual(["This copy of the video engine cannot tone map HDR."]);
  });

  it("says nothing for the starting settings on an ordinary clip", () => {
    expect(check_conversion("convert", [input()], starting_convert_settings(), caps())).toEqual([]);
  });
});

describe("capabilities", () => {
  it.each([
    ["mkv", "hevc", "picture", true],
    ["mxf", "anything", "sound", true],
    ["m4a", "aac", "sound", true],
    ["wav", "pcm_s16le", "sound", false],
    ["webm", "h264", "picture", false],
  ] as const)("%s takes %s %s as it is: %s", (box, codec, what, yes) => {
    expect(takes_as_is(box, codec, what)).toBe(yes);
  });

  it("writes a container only with one of its own encoders", () => {
    expect(can_write_container("webp", { encoders: ["libwebp"], filters: [] })).toBe(true);
    expect(can_write_container("webm", { encoders: ["libx264"], filters: [] })).toBe(false);
    expect(can_write_container("m4a", { encoders: ["alac"], filters: [] })).toBe(true);
  });
});

describe("presets and the normaliser", () => {
  it("keeps the user's cut, crop and subtitles under the social preset and replaces the sound record", () => {
    const base = settings((s) => {
      s.trim = { start: 1, end: 2 };
      s.crop = { x: 0, y: 0, width: 100, height: 100 };
      s.subtitles = { mode: "add", path: "/s.srt", language: "en" };
      s.audio.sampleRate = 44100;
    });
    const s = apply_convert_preset("social", base);
    expect(s).toMatchObject({ trim: base.trim, crop: base.crop, subtitles: base.subtitles, loudness: { target: -14, truePeak: -1 } });
    expect(s.audio).toEqual({ codec: "aac", kbps: 192 });
    expect(base.loudness).toBeUndefined();
    expect(() => apply_convert_preset("tiny")).toThrow(new ConvertError("That preset does not exist."));
    expect(apply_convert_preset("archive", apply_convert_preset("social")).fps).toBeUndefined();
  });

  it.each([
    [["libvpx-vp9", "libsvtav1"], "vp9"],
    [["libsvtav1"], "av1"],
    [[], "none"],
  ])("turns H.264 in WebM into the first writable codec (%j → %s)", (encoders, codec) => {
    const s = normalise_convert_settings(
      settings((s) => (s.container = "webm")),
      { encoders: [...encoders, "libopus"], filters: [] },
    );
    expect(s.video.codec).toBe(codec);
    expect(s.audio.codec).toBe("opus");
  });

  it.each([
    ["opus", 128],
    ["aac", 192],
  ])("gives a lossy %s without a bitrate %s kb/s", (codec, kbps) => {
    const s = normalise_convert_settings(
      settings((s) => (s.audio = { codec: codec, kbps: 0 })),
      caps(),
    );
    expect(s.audio.kbps).toBe(kbps);
  });

  it("clears what the codec cannot do and picks ProRes 4444 for transparency", () => {
    const s = normalise_convert_settings(
      settings((s) => {
        s.container = "mov";
        s.video.codec = "prores";
        s.video.alpha = true;
        s.video.tenBit = true;
      }),
      caps(),
    );
    expect(s.video).toMatchObject({ tenBit: false, alpha: true, prores: "4444" });
  });
});

describe("estimate", () => {
  it("follows the crf formula for a minute of 1080p30 H.264 without a known bitrate", () => {
    const expected = (((2073600 * 30 * 0.1 * 2 ** (1 / 6)) / 1000 + 192) * 1000 * 60) / 8;
    expect(estimate_conversion_size("convert", [input()], default_convert_settings())).toBeCloseTo(expected, 3);
  });

  it.each([
    ["a size target is the target", (s: ConvertSettings) => (s.video.quality = { mode: "size", megabytes: 25 }), 25_000_000],
    [
      "sound only at 256 kb/s",
      (s: ConvertSettings) => {
        s.container = "m4a";
        s.video.codec = "none";
        s.audio = { codec: "aac", kbps: 256 };
      },
      (256 * 1000 * 60) / 8,
    ],
    [
      "a cut at double speed",
      (s: ConvertSettings) => {
        s.container = "m4a";
        s.video.codec = "none";
        s.audio = { codec: "aac", kbps: 128 };
        s.trim = { start: 10, end: 30 };
        s.speed = 2;
      },
      (128 * 1000 * 10) / 8,
    ],
    [
      "PCM 24-bit stereo",
      (s: ConvertSettings) => {
        s.container = "wav";
        s.video.codec = "none";
        s.audio = { codec: "pcm24", kbps: 0 };
      },
      (48000 * 2 * 24 * 60) / 8,
    ],
  ])("%s", (_n, change, bytes) => {
    expect(estimate_conversion_size("convert", [input()], settings(change))).toBeCloseTo(bytes, 3);
  });

  it("caps a crf estimate by the source's own bitrate", () => {
    const known = input(video_info({}, { bitrate: 2_000_000 }));
    const bytes = estimate_conversion_size(
      "convert",
      [known],
      settings((s) => (s.audio.codec = "none")),
    );
    expect(bytes).toBeCloseTo((2000 * 1.15 * 1000 * 60) / 8, 3);
  });

  it("sizes a sheet from its tiles and nothing without files", () => {
    const s = settings((s) => (s.container = "png"));
    expect(estimate_conversion_size("sheet", [input()], s)).toBeCloseTo(1440 * ((360 * 4 * 9) / 16) * 1.6, 3);
    expect(estimate_conversion_size("convert", [], s)).toBe(0);
  });
});

describe("naming", () => {
  it.each([
    ["convert", "Holiday"],
    ["merge", "Holiday and 1 more"],
    ["poster", "Holiday poster"],
    ["sheet", "Holiday contact sheet"],
    ["images", "Holiday video"],
  ] as const)("%s → %s", (op, stem) => {
    expect(conversion_stem(op, [input(), input()].slice(0, op === "merge" ? 2 : 1))).toBe(stem);
  });

  it("names extensions", () => {
    expect(conversion_stem("convert", [])).toBe("Converted");
    expect(
      conversion_extension(
        "convert",
        settings((s) => (s.container = "tiff")),
      ),
    ).toBe("tif");
    expect(
      conversion_extension(
        "poster",
        settings((s) => (s.container = "mkv")),
      ),
    ).toBe("jpg");
    expect(
      conversion_extension(
        "sheet",
        settings((s) => (s.container = "webp")),
      ),
    ).toBe("webp");
  });
});

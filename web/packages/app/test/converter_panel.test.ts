// The settings panel's mappings and summary, and the media-information sheet's words.
import { describe, expect, it } from "vitest";
import {
  type ConvertCaps,
  type ConvertInfo,
  type ConvertSettings,
  apply_convert_preset,
  build_convert_requests,
  check_conversion,
  default_convert_settings,
  output_size,
  parseMediaInfo,
  starting_convert_settings,
} from "@fennlow/engine";
import {
  chooseFrameSize,
  cutOff,
  cutOn,
  evenSide,
  qualityFromSlider,
  qualityWord,
  setCutMode,
  setLoudness,
  settingsSummary,
  sliderFromQuality,
} from "../src/convert/panelLogic";
import { audioRows, bitrateText, codecName, containerName, detailsText, frameRateText, videoRows } from "../src/convert/mediaInfoText";

const fresh = (change: (s: ConvertSettings) => void = () => {}) => {
  const s = default_convert_settings();
  change(s);
  return s;
};

describe("panel mappings", () => {
  it("shows quality 20 at 31 as High, and stores 12 from 39 as Best", () => {
    expect(sliderFromQuality(20)).toBe(31);
    expect(qualityWord(31)).toBe("High");
    expect(qualityFromSlider(39)).toBe(12);
    expect(qualityWord(39)).toBe("Best");
    expect([qualityWord(25), qualityWord(24)]).toEqual(["Good", "Small file"]);
  });

  it.each([
    [1081, 1082],
    [1079, 1080],
    [9000, 8192],
    [-4, 0],
  ])("rounds a typed side %s to %s", (typed, stored) => {
    expect(evenSide(typed)).toBe(stored);
  });

  it("picks fit for a wide size and smart for an upright one when no size was set", () => {
    const wide = fresh();
    chooseFrameSize(wide, "1080p (1920×1080)");
    expect(wide.size).toEqual({ width: 1920, height: 1080, fit: "fit" });
    const tall = fresh();
    chooseFrameSize(tall, "Upright 9:16 (1080×1920)");
    expect(tall.size?.fit).toBe("smart");
    chooseFrameSize(tall, "original");
    expect(tall.size).toBeUndefined();
  });

  it("sets the cut over the longest file, rounded", () => {
    const s = fresh();
    cutOn(s, [12.4, 95.6]);
    expect(s.trim).toEqual({ start: 0, end: 96 });
  });

  it("copies both codecs for a fast cut and re-encodes only the picture for an exact one afterwards", () => {
    const s = fresh();
    setCutMode(s, "fast");
    expect([s.video.codec, s.audio.codec]).toEqual(["copy", "copy"]);
    setCutMode(s, "exact");
    expect([s.video.codec, s.audio.codec]).toEqual(["h264", "copy"]);
  });

  it.each([
    [-23, -2],
    [-24, -2],
    [-16, -1],
    [-14, -1],
  ])("loudness %s gets a true peak of %s", (target, peak) => {
    const s = fresh();
    setLoudness(s, target);
    expect(s.loudness).toEqual({ target, truePeak: peak });
  });

  it("sums the settings up", () => {
    expect(settingsSummary("convert", starting_convert_settings())).toBe("MP4 · HEVC (H.265) · up to 1920×1080 · AAC 128 kb/s");
    const s = fresh((x) => {
      x.trim = { start: 5, end: 65 };
      x.cut = "smart";
      x.loudness = { target: -14, truePeak: -1 };
      x.speed = 2;
      x.fps = { rate: { num: 30000, den: 1001 }, smooth: false };
    });
    expect(settingsSummary("convert", s)).toBe("MP4 · H.264 · 29.97 fps · AAC 192 kb/s · 0:05 to 1:05, smart cut · -14 LUFS · 2x speed");
    expect(
      settingsSummary(
        "poster",
        fresh((x) => (x.container = "png")),
      ),
    ).toBe("PNG picture, the best frame");
    expect(
      settingsSummary(
        "sheet",
        fresh((x) => (x.container = "jpg")),
      ),
    ).toBe("4 by 4 contact sheet, JPG");
  });
});

const stream = (over: Record<string, unknown>) => ({
  index: 0,
  codec_type: "video",
  codec_name: "h264",
  width: 1920,
  height: 1080,
  avg_frame_rate: "30/1",
  r_frame_rate: "30/1",
  pix_fmt: "yuv420p",
  ...over,
});

// A preset's "up to 1080p" is a limit: it changes only a larger picture, so a fast cut that copies
// the picture starts wherever the limit changes nothing, and a refusal goes with its cause.
describe("a shrinking preset with a cut", () => {
  const caps: ConvertCaps = { encoders: ["libx264", "libx265", "aac"], filters: [] };
  const source = (width: number, height: number): ConvertInfo => ({
    name: "clip.mp4",
    kind: "video",
    duration: 10,
    keyframes: [0, 4, 8],
    video: { index: 0, codec: "h264", width, height, displayWidth: width, displayHeight: height, fps: { num: 25, den: 1 } },
    audio: { index: 1, codec: "aac", sampleRate: 48000, channels: 2 },
  });
  const RECODE = "Changing the picture needs a re-encode. Pick a codec instead of Copy.";
  const SOURCES = [
    ["720p", 1280, 720, "1280×720"],
    ["1080p", 1920, 1080, "1920×1080"],
    ["4K", 3840, 2160, "1920×1080"],
  ] as const;
  const cases = SOURCES.flatMap(([name, w, h, out]) =>
    (["smaller", "web"] as const).flatMap((preset) =>
      (["fast", "exact"] as const).map((mode) => ({ name, w, h, out, preset, mode, refused: mode === "fast" && w > 1920 })),
    ),
  );

  it.each(cases)("$preset preset, $mode cut of a $name file: refused $refused, made at $out", ({ w, h, out, preset, mode, refused }) => {
    const info = source(w, h);
    const s = apply_convert_preset(preset);
    cutOn(s, [info.duration]);
    s.trim = { start: 5, end: 9 };
    setCutMode(s, mode);
    const o = output_size(info, s);
    expect(o.width + "×" + o.height).toBe(out);
    expect(check_conversion("convert", [{ path: "/m/clip.mp4", info }], s, caps)).toEqual(refused ? [RECODE] : []);
    if (!refused) {
      const made = build_convert_requests("convert", [{ id: "a", name: "clip.mp4", path: "/m/clip.mp4", info }], s, caps);
      expect(made.errors).toEqual({});
      const args = made.requests[0].steps.flatMap((step) => step.args);
      const copied = args.some((a, i) => a === "-c:v" && args[i + 1] === "copy");
      expect(copied).toBe(mode === "fast");
      expect(args.some((a) => a.includes("scale="))).toBe(w > 1920);
    }
    // Turning the cut off takes the copy with it, and the refusal goes.
    cutOff(s);
    expect(s.video.codec).not.toBe("copy");
    expect(check_conversion("convert", [{ path: "/m/clip.mp4", info }], s, caps)).toEqual([]);
  });
});

describe("the media-information sheet's words", () => {
  it.each([
    ["30000/1001", "29.97 fps"],
    ["25/1", "25 fps"],
  ])("frame rate %s → %s", (rate, text) => {
    const [num, den] = rate.split("/").map(Number);
    expect(frameRateText({ num, den })).toBe(text);
  });

  it.each([
    [250_000_000, "250 Mb/s"],
    [8_500_000, "8.5 Mb/s"],
    [128_000, "128 kb/s"],
    [0, "Unknown"],
  ])("bit rate %s → %s", (bps, text) => {
    expect(bitrateText(bps)).toBe(text);
  });

  it("gives levels and keyframe spacing, and only the first picture its keyframes", () => {
    const doc = {
      format: { format_name: "matroska,webm", duration: "10" },
      streams: [stream({ codec_name: "hevc", level: 150, profile: "Main" }), stream({ index: 1, level: 41, profile: "High" })],
    };
    const info = parseMediaInfo(doc, "/v/two.mkv", 1000, [0, 0.5, 1]);
    const first = videoRows(info.videos[0], info, true);
    const second = videoRows(info.videos[1], info, false);
    expect(first[0]).toEqual(["Codec", "HEVC (H.265) Main, level 5"]);
    expect(second[0]).toEqual(["Codec", "H.264 High, level 4.1"]);
    expect(first).toContainEqual(["Keyframes", "Every 0.50 s"]);
    expect(second.find(([l]) => l === "Keyframes")).toBeUndefined();
    expect(containerName(info)).toBe("Matroska (MKV)");
    const slow = parseMediaInfo(doc, "/v/two.mkv", 1000, [0, 2.002]);
    expect(videoRows(slow.videos[0], slow, true)).toContainEqual(["Keyframes", "Every 2 s"]);
  });

  it("writes channels with the layout only when it adds something", () => {
    const doc = {
      format: { format_name: "wav" },
      streams: [
        { index: 0, codec_type: "audio", codec_name: "pcm_s16le", channels: 2, channel_layout: "stereo", sample_rate: "44100" },
        { index: 1, codec_type: "audio", codec_name: "ac3", channels: 6, channel_layout: "5.1(side)", sample_rate: "48000" },
      ],
    };
    const info = parseMediaInfo(doc, "/a/x.wav", 10, []);
    expect(audioRows(info.audios[0]).slice(0, 3)).toEqual([
      ["Codec", "PCM 16-bit"],
      ["Channels", "Stereo"],
      ["Sample rate", "44.1 kHz"],
    ]);
    expect(audioRows(info.audios[1])[1]).toEqual(["Channels", "5.1 surround (5.1(side))"]);
  });

  it("names codecs with their profiles", () => {
    expect(codecName("prores", "HQ")).toBe("ProRes HQ");
    expect(codecName("dnxhd", "DNXHR HQX")).toBe("DNxHR HQX");
    expect(codecName("dnxhd", "DNXHRLB")).toBe("DNxHR LB");
    expect(codecName("aac", "LC")).toBe("AAC LC");
    expect(codecName("weird")).toBe("WEIRD");
  });

  it("copies the file, then each picture and sound block", () => {
    const doc = {
      format: { format_name: "mov,mp4,m4a,3gp,3g2,mj2", duration: "3", bit_rate: "1000000" },
      streams: [stream({}), { index: 1, codec_type: "audio", codec_name: "aac", channels: 2, sample_rate: "48000" }],
    };
    const text = detailsText(parseMediaInfo(doc, "/v/clip.mov", 2_000_000, []));
    expect(text.split("\n\n").map((b) => b.split("\n")[0])).toEqual(["clip.mov", "Picture 1", "Sound 1"]);
    expect(text).toContain(
      "  Format: QuickTime (MOV)\n  Size: 2 MB\n  Length: 0:03\n  Overall bit rate: 1.0 Mb/s\n  Streams: 1 picture, 1 sound",
    );
  });
});

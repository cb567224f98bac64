import { describe, expect, it } from "vitest";
import { mergeKeyframes, parseMediaInfo, pixel_traits } from "../src/convert/media_info";

const video = (extra: Record<string, unknown> = {}) => ({
  index: 0,
  codec_type: "video",
  codec_name: "h264",
  width: 1920,
  height: 1080,
  pix_fmt: "yuv420p",
  avg_frame_rate: "30/1",
  r_frame_rate: "30/1",
  ...extra,
});

describe("parseMediaInfo", () => {
  it("reads a PNG through a _pipe reader as a picture of no duration", () => {
    const info = parseMediaInfo(
      { format: { format_name: "png_pipe", duration: "0.04" }, streams: [video({ codec_name: "png", pix_fmt: "rgba" })] },
      "/m/still.png",
      1234,
      [],
    );
    expect(info.kind).toBe("image");
    expect(info.duration).toBe(0);
    expect(info.name).toBe("still.png");
    expect(info.size).toBe(1234);
    expect(info.video?.alpha).toBe(true);
  });

  it("keeps a GIF of several frames a video", () => {
    const info = parseMediaInfo(
      { format: { format_name: "gif", duration: "2.5" }, streams: [video({ codec_name: "gif", nb_frames: "25" })] },
      "/m/a.gif",
      undefined,
      undefined,
    );
    expect(info.kind).toBe("video");
    expect(info.duration).toBe(2.5);
    expect(info.name).toBe("a.gif");
  });

  it("turns a phone video by its side data and swaps the shown size", () => {
    const info = parseMediaInfo(
      {
        format: { format_name: "mov,mp4,m4a,3gp,3g2,mj2", duration: "10.0004" },
        streams: [
          video({
            side_data_list: [
              {
                side_data_type: "Display Matrix",
                displaymatrix:
                  "\n00000000:            0       65536           0\n00000001:       -65536           0           0\n00000002:            0           0  1073741824\n",
                rotation: -90,
              },
            ],
          }),
        ],
      },
      "/m/phone.mp4",
      1,
      [],
    );
    expect(info.video?.rotation).toBe(90);
    expect(info.video?.flipped).toBe(false);
    expect([info.video?.displayWidth, info.video?.displayHeight]).toEqual([1080, 1920]);
    expect(info.duration).toBe(10);
  });

  it("reads frame rates, HDR, mastering display and content light", () => {
    const info = parseMediaInfo(
      {
        format: { format_name: "matroska,webm", bit_rate: "0", tags: JSON.parse('{"TITLE": "x", "__proto__": "p", "Year": 2024}') },
        streams: [
          video({
            avg_frame_rate: "0/0",
            r_frame_rate: "30/1",
            color_transfer: "smpte2084",
            color_range: "tv",
            pix_fmt: "yuv420p10le",
            side_data_list: [
              { side_data_type: "Mastering display metadata", max_luminance: "10000000/10000", min_luminance: "50/10000" },
              { side_data_type: "Content light level metadata", max_content: 1000, max_average: 400 },
            ],
          }),
          { index: 1, codec_type: "audio", codec_name: "opus", channels: 6, tags: { language: "und", BPS: "96000" } },
          { index: 2, codec_type: "subtitle", codec_name: "subrip", disposition: { forced: 1 }, tags: { language: "deu" } },
          { index: 3, codec_type: "attachment" },
          { index: 4, codec_type: "video", codec_name: "mjpeg", disposition: { attached_pic: 1 } },
        ],
        chapters: [{}, {}],
      },
      "/m/a.mkv",
      5,
      [4, 0, 2, Number.NaN],
    );
    const v = info.video!;
    expect(v.fps).toEqual({ num: 30, den: 1 });
    expect(v.variableFps).toBe(false);
    expect(v.hdr).toBe("hdr10");
    expect(v.bitDepth).toBe(10);
    expect(v.chroma).toBe("4:2:0");
    expect(v.range).toBe("tv");
    expect(v.masteringDisplay).toBe("1000 nits peak, 0.005 black");
    expect(v.contentLight).toEqual({ maxCll: 1000, maxFall: 400 });
    expect(info.bitrate).toBeUndefined();
    expect(info.audio?.layout).toBe("6 channels");
    expect(info.audio?.language).toBeUndefined();
    expect(info.audio?.bitrate).toBe(96000);
    expect(info.subtitles[0]).toEqual({ index: 2, codec: "subrip", text: true, forced: true, language: "deu" });
    expect(info.otherStreams).toBe(2);
    expect(info.coverArt).toBe(true);
    expect(info.chapters).toBe(2);
    expect(Object.getPrototypeOf(info.tags)).toBe(Object.prototype);
    expect(Object.keys(info.tags)).toEqual(["title", "__proto__", "year"]);
    expect(info.tags.year).toBe("2024");
    expect(info.keyframes).toEqual([0, 2, 4]);
    expect(info.keyframeInterval).toBe(2);
  });

  it.each([
    // What the reader gives for Matroska files at 59.94 and 47.952 fps: the rate in terms of
    // 30000 at most, from the frame's length in nanoseconds.
    ["19001/317", { num: 60000, den: 1001 }],
    ["7001/146", { num: 48000, den: 1001 }],
    // The NTSC rate written short, a millionth off.
    ["2997/100", { num: 30000, den: 1001 }],
    ["24000/1001", { num: 24000, den: 1001 }],
    ["50/2", { num: 50, den: 2 }],
    // Rates truly apart from the NTSC rates and whole rates stay as they are: 59.95 is
    // 0.017% from 59.94.
    ["1199/20", { num: 1199, den: 20 }],
    ["15/2", { num: 15, den: 2 }],
  ])("reads a rate of %s as %o", (text, fps) => {
    const info = parseMediaInfo({ streams: [video({ avg_frame_rate: text, r_frame_rate: text })] }, "/m/a.mkv", 5, []);
    expect(info.video!.fps).toEqual(fps);
    expect(info.video!.variableFps).toBe(false);
  });

  it("leaves an audio-only file without video or keyframe interval", () => {
    const info = parseMediaInfo(
      { format: { format_name: "wav", duration: "3" }, streams: [{ codec_type: "audio", codec_name: "pcm_s16le", channels: 2 }] },
      "/m/a.wav",
      10,
      [],
    );
    expect(info.kind).toBe("audio");
    expect(info.video).toBeUndefined();
    expect(info.keyframes).toBeUndefined();
    expect(info.keyframeInterval).toBeUndefined();
    expect(info.audio?.layout).toBe("stereo");
  });

  it("reads anything that is not a report as an empty one", () => {
    const info = parseMediaInfo("nonsense", "/m/x", "12", null);
    expect(info).toMatchObject({ kind: "audio", duration: 0, size: 12, format: "", videos: [], audios: [] });
  });
});

describe("pixel formats", () => {
  it.each([
    ["yuv420p10le", false, 10, "4:2:0"],
    ["p010le", false, 10, "4:2:0"],
    ["gbrap", true, 8, "4:4:4"],
    ["yuva444p12le", true, 12, "4:4:4"],
    ["nv16", false, 8, "4:2:2"],
    ["gray16be", false, 16, "4:0:0"],
    ["rgb48le", false, 16, "4:4:4"],
    ["grayf32le", false, 32, "4:0:0"],
    ["y210le", false, 10, "4:2:2"],
    ["mystery", false, 8, "unknown"],
  ])("%s", (fmt, alpha, bitDepth, chroma) => {
    expect(pixel_traits(fmt)).toEqual({ alpha, bitDepth, chroma });
  });
});

describe("mergeKeyframes", () => {
  it("joins both lists sorted without repeats and keeps the interval", () => {
    const info = parseMediaInfo({ streams: [video()] }, "/m/a.mp4", 1, [0, 2]);
    const merged = mergeKeyframes(info, [4, 2, 1]);
    expect(merged.keyframes).toEqual([0, 1, 2, 4]);
    expect(merged.keyframeInterval).toBe(2);
    expect(info.keyframes).toEqual([0, 2]);
  });
});

import { describe, expect, it } from "vitest";
import {
  ExportError,
  export_preset,
  export_presets,
  export_settings_for,
  export_warnings,
  format_presets,
  length_words,
  make_clip,
  new_project,
  type Project,
} from "../src/index";

function project_of(width: number, height: number, fps = { num: 30, den: 1 }, length = 10): Project {
  const p = new_project({ name: "P", width, height, fps });
  p.tracks[0].clips.push(make_clip({ start: 0, duration: length }));
  return p;
}

describe("preset tables", () => {
  it("lists the export presets in order with their values", () => {
    expect(export_presets.map((p) => p.id)).toEqual([
      "tiktok",
      "reels",
      "stories",
      "ig-square",
      "ig-portrait",
      "shorts",
      "youtube-1080",
      "youtube-4k",
      "x",
      "linkedin",
      "facebook",
      "pinterest",
      "snapchat",
      "whatsapp",
      "gif",
      "master",
      "custom",
    ]);
    const table = export_presets.map((p) => [
      p.id,
      p.name,
      p.group,
      p.width,
      p.height,
      p.fps ? `${p.fps.num}/${p.fps.den}` : "-",
      p.videoCodec,
      p.audioCodec,
      p.container,
      p.quality.mode === "bitrate" ? `b${p.quality.kbps}` : `crf${p.quality.value}`,
      p.audioKbps,
      p.icon,
      p.maxDuration ?? "-",
      p.maxBytes ?? "-",
    ]);
    expect(table).toEqual([
      ["tiktok", "TikTok", "social", 1080, 1920, "30/1", "h264", "aac", "mp4", "b12000", 192, "tiktok", 600, "-"],
      ["reels", "Instagram Reels", "social", 1080, 1920, "30/1", "h264", "aac", "mp4", "b12000", 192, "reels", 180, "-"],
      ["stories", "Instagram and Facebook Stories", "social", 1080, 1920, "30/1", "h264", "aac", "mp4", "b12000", 192, "stories", 60, "-"],
      ["ig-square", "Instagram post (square)", "social", 1080, 1080, "30/1", "h264", "aac", "mp4", "b12000", 192, "ig-square", "-", "-"],
      [
        "ig-portrait",
        "Instagram post (portrait)",
        "social",
        1080,
        1350,
        "30/1",
        "h264",
        "aac",
        "mp4",
        "b12000",
        192,
        "ig-portrait",
        "-",
        "-",
      ],
      ["shorts", "YouTube Shorts", "social", 1080, 1920, "30/1", "h264", "aac", "mp4", "b12000", 192, "shorts", 180, "-"],
      ["youtube-1080", "YouTube 1080p", "video", 1920, 1080, "-", "h264", "aac", "mp4", "b16000", 192, "youtube", "-", "-"],
      ["youtube-4k", "YouTube 4K", "video", 3840, 2160, "-", "h264", "aac", "mp4", "b45000", 256, "youtube", "-", "-"],
      ["x", "X", "social", 1920, 1080, "30/1", "h264", "aac", "mp4", "b12000", 192, "x", 140, "-"],
      ["linkedin", "LinkedIn", "social", 1920, 1080, "30/1", "h264", "aac", "mp4", "b12000", 192, "linkedin", 600, "-"],
      ["facebook", "Facebook", "social", 1920, 1080, "30/1", "h264", "aac", "mp4", "b12000", 192, "facebook", "-", "-"],
      ["pinterest", "Pinterest", "social", 1000, 1500, "30/1", "h264", "aac", "mp4", "b8000", 192, "pinterest", 900, "-"],
      ["snapchat", "Snapchat", "social", 1080, 1920, "30/1", "h264", "aac", "mp4", "b12000", 192, "snapchat", 60, "-"],
      ["whatsapp", "WhatsApp status", "social", 720, 1280, "30/1", "h264", "aac", "mp4", "b2500", 128, "whatsapp", 90, 16777216],
      ["gif", "GIF", "video", 480, 0, "15/1", "gif", "none", "gif", "crf0", 0, "gif", "-", "-"],
      ["master", "Master (ProRes 422 HQ)", "pro", 0, 0, "-", "prores", "pcm", "mov", "crf0", 0, "master", "-", "-"],
      ["custom", "Custom", "custom", 0, 0, "-", "h264", "aac", "mp4", "crf20", 192, "custom", "-", "-"],
    ]);
  });

  it("lists the format presets in order", () => {
    expect(format_presets.map((p) => [p.id, p.name, p.width, p.height])).toEqual([
      ["16:9", "Landscape 16:9", 1920, 1080],
      ["9:16", "Portrait 9:16", 1080, 1920],
      ["1:1", "Square 1:1", 1080, 1080],
      ["4:5", "Portrait 4:5", 1080, 1350],
      ["21:9", "Cinema 21:9", 2560, 1080],
      ["4:3", "Classic 4:3", 1440, 1080],
      ["custom", "Custom", 1920, 1080],
    ]);
  });

  it("finds a preset by id and nothing for another id", () => {
    expect(export_preset("gif")?.name).toBe("GIF");
    expect(export_preset("youtube")).toBeUndefined();
    expect(export_preset("__proto__")).toBeUndefined();
  });

  it("keeps the tables from being changed", () => {
    expect(Object.isFrozen(export_presets)).toBe(true);
    expect(Object.isFrozen(export_preset("tiktok")!.fps)).toBe(true);
  });
});

describe("export_settings_for", () => {
  it("gives 480 × 270 at 15/1 for gif on 1920 × 1080, and 480 × 854 on 1080 × 1920", () => {
    const a = export_settings_for("gif", project_of(1920, 1080));
    expect([a.width, a.height, a.fps]).toEqual([480, 270, { num: 15, den: 1 }]);
    const b = export_settings_for("gif", project_of(1080, 1920));
    expect([b.width, b.height]).toEqual([480, 854]);
  });

  it("keeps the project's size and rate for master and adds the ProRes profile hq", () => {
    const p = project_of(1280, 720, { num: 24000, den: 1001 });
    const s = export_settings_for("master", p);
    expect(s).toEqual({
      presetId: "master",
      width: 1280,
      height: 720,
      fps: { num: 24000, den: 1001 },
      container: "mov",
      videoCodec: "prores",
      audioCodec: "pcm",
      quality: { mode: "crf", value: 0 },
      audioKbps: 0,
      proresProfile: "hq",
      hardware: "none",
      burnInCaptions: false,
    });
    expect(s.fps).not.toBe(p.settings.fps);
  });

  it("makes odd project sizes even", () => {
    const s = export_settings_for("custom", project_of(1001, 577));
    expect([s.width, s.height]).toEqual([1002, 578]);
    // A size no document holds (edits and the reader refuse it): the rounding still gives 2.
    const thin = project_of(2, 2);
    thin.settings.height = 1;
    expect(export_settings_for("custom", thin).height).toBe(2);
  });

  it("sets burnInCaptions when a caption track burns in", () => {
    const p = project_of(1920, 1080);
    expect(export_settings_for("tiktok", p).burnInCaptions).toBe(false);
    p.captions.push({ id: "captions_1", name: "C", language: "en", burnIn: true, style: {} as never, position: 0.85, captions: [] });
    expect(export_settings_for("tiktok", p).burnInCaptions).toBe(true);
  });

  it("fails for an unknown preset", () => {
    expect(() => export_settings_for("youtube", project_of(1920, 1080))).toThrow(ExportError);
    expect(() => export_settings_for("youtube", project_of(1920, 1080))).toThrow("That export preset does not exist.");
  });
});

describe("export_warnings", () => {
  it("gives no frame-rate warning for tiktok on a 29.97 project", () => {
    const p = project_of(1080, 1920, { num: 30000, den: 1001 });
    const s = export_settings_for("tiktok", p);
    expect(s.fps).toEqual({ num: 30, den: 1 });
    expect(export_warnings(s, p)).toEqual([]);
  });

  it("warns about bars for youtube-4k on a portrait project", () => {
    const p = project_of(1080, 1920);
    expect(export_warnings(export_settings_for("youtube-4k", p), p)).toEqual([
      "This is a different shape from your project, so there will be bars. Change the project format to fill it.",
    ]);
  });

  it("gives no shape warning when there is no video", () => {
    const p = project_of(1080, 1920);
    const s = { ...export_settings_for("youtube-4k", p), videoCodec: "none" as const };
    expect(export_warnings(s, p)).toEqual([]);
  });

  it("warns about length and size for a 95-second WhatsApp status", () => {
    const p = project_of(720, 1280, { num: 30, den: 1 }, 95);
    expect(export_warnings(export_settings_for("whatsapp", p), p)).toEqual([
      "WhatsApp status keeps videos up to 1 minute 30 seconds.",
      "WhatsApp status works best under 16 MB. This may be bigger.",
    ]);
    const q = project_of(720, 1280, { num: 30, den: 1 }, 40);
    expect(export_warnings(export_settings_for("whatsapp", q), q)).toEqual([]);
  });

  it("gives the size warning above about 51.07 s and none at 51 s", () => {
    const p = project_of(720, 1280, { num: 30, den: 1 }, 51);
    expect(export_warnings(export_settings_for("whatsapp", p), p)).toEqual([]);
    const q = project_of(720, 1280, { num: 30, den: 1 }, 51.1);
    expect(export_warnings(export_settings_for("whatsapp", q), q)).toEqual(["WhatsApp status works best under 16 MB. This may be bigger."]);
  });

  it("measures a range instead of the project when one is set", () => {
    const p = project_of(720, 1280, { num: 30, den: 1 }, 200);
    const s = { ...export_settings_for("whatsapp", p), range: { start: 10, end: 40 } };
    expect(export_warnings(s, p)).toEqual([]);
  });

  it("allows a length of exactly the limit", () => {
    const p = project_of(1080, 1920, { num: 30, den: 1 }, 60);
    expect(export_warnings(export_settings_for("stories", p), p)).toEqual([]);
  });

  it("warns when the export's rate is higher than the project's", () => {
    const p = project_of(1080, 1920, { num: 24, den: 1 });
    expect(export_warnings(export_settings_for("tiktok", p), p)).toEqual([
      "The frame rate is higher than your project, so frames will repeat.",
    ]);
  });
});

describe("length_words", () => {
  it.each([
    [140, "2 minutes 20 seconds"],
    [60, "1 minute"],
    [600, "10 minutes"],
    [90, "1 minute 30 seconds"],
    [61, "1 minute 1 second"],
    [1, "1 second"],
    [45, "45 seconds"],
    [0, "0 seconds"],
  ])("%s reads %j", (s, want) => {
    expect(length_words(s)).toBe(want);
  });
});

import { describe, expect, it } from "vitest";
import { export_settings_for, make_clip, new_project, type Asset, type Credit, type ExportSettings, type Project } from "@fennlow/engine";
import { addCreditsCard, creditsText, nonCommercialAssets, overallFraction, stockCredits } from "../src/export/driver";
import {
  exportEtaText,
  hardwareFamily,
  initialPreset,
  pickAudioCodec,
  presetSizeLabel,
  settingsFor,
  stoppedExportReason,
  withAlpha,
  withProresProfile,
  withVideoCodec,
} from "../src/export/sheet_logic";

function credited(id: string, itemId: string, extra: Partial<Credit> = {}): Asset {
  return {
    id,
    kind: "video",
    name: id,
    path: "/m/" + id + ".mp4",
    hash: id,
    size: 1,
    duration: 10,
    hasAudio: false,
    width: 1920,
    height: 1080,
    credit: {
      provider: "stock",
      providerName: "Stock",
      itemId,
      licence: "Free licence",
      attribution: "Clip " + itemId + " by Someone",
      attributionRequired: true,
      commercial: true,
      ...extra,
    },
  };
}

function withCredits(n: number): Project {
  const p = new_project({ name: "Credits", width: 1920, height: 1080, fps: { num: 30, den: 1 } });
  for (let i = 0; i < n; i++) {
    p.assets.push(credited("asset_" + i, "item" + i));
    // Later clips come first on the timeline: credits follow first use, not asset order.
    p.tracks[0].clips.push(make_clip({ id: "clip_" + i, start: (n - 1 - i) * 2, duration: 2, in: 0, out: 2, assetId: "asset_" + i }));
  }
  p.tracks[0].clips.sort((a, b) => a.start - b.start);
  return p;
}

describe("stock credits", () => {
  it("lists credited assets by first use, one line per stock item, with links and no doubled full stops", () => {
    const p = withCredits(2);
    p.assets.push(credited("asset_dup", "item0"));
    p.assets[0].credit!.licenceUrl = "https://licence.example/";
    p.assets[1].credit = { ...p.assets[1].credit!, licence: "Licence.", sourceUrl: "https://source.example/1", commercial: false };
    p.tracks[0].clips.push(make_clip({ id: "clip_dup", start: 4, duration: 1, in: 0, out: 1, assetId: "asset_dup" }));
    expect(stockCredits(p).map((c) => c.assetId)).toEqual(["asset_1", "asset_0"]);
    expect(creditsText(p)).toBe(
      "Clip item1 by Someone Licence. https://source.example/1\nClip item0 by Someone Free licence (https://licence.example/).",
    );
    expect(nonCommercialAssets(p)).toEqual(["asset_1"]);
  });

  it.each([
    [0, null, null],
    [3, 45, undefined],
    [7, 32, undefined],
    [14, 32, "and 2 more"],
  ])("a project with %i credited items gets the right card", (n, size, last) => {
    const p = withCredits(n);
    const out = addCreditsCard(p);
    if (size === null) {
      expect(out).toBe(p);
      return;
    }
    const card = out.tracks.flatMap((t) => t.clips).find((c) => c.text?.text.startsWith("Credits"))!;
    expect(card.start).toBeCloseTo(n * 2);
    expect(card.duration).toBeCloseTo(4);
    expect(card.text!.style.size).toBe(size);
    const lines = card.text!.text.split("\n");
    expect(lines.length).toBe(2 + Math.min(12, n) + (last ? 1 : 0));
    if (last) expect(lines.at(-1)).toBe(last);
  });
});

describe("export sheet rules", () => {
  const base = (): ExportSettings =>
    export_settings_for("youtube-1080", new_project({ name: "x", width: 1920, height: 1080, fps: { num: 30, den: 1 } }));

  it("moves the file type and sound codec with the video codec", () => {
    const vp9 = withVideoCodec(base(), "vp9");
    expect([vp9.container, vp9.audioCodec, vp9.presetId]).toEqual(["webm", "opus", "custom"]);
    const h264 = withVideoCodec(vp9, "h264");
    expect([h264.container, h264.audioCodec]).toEqual(["mp4", "aac"]);
    expect(withVideoCodec(base(), "dnxhr").dnxhrProfile).toBe("hq");
    const tenBit = withVideoCodec({ ...base(), videoCodec: "hevc", tenBit: true }, "h264");
    expect(tenBit.tenBit).toBeUndefined();
  });

  it("keeps ProRes transparency only with the 4444 profile", () => {
    const prores = withVideoCodec(base(), "prores");
    expect(prores.proresProfile).toBe("hq");
    const clear = withAlpha(prores, true);
    expect([clear.alpha, clear.proresProfile]).toEqual([true, "4444"]);
    expect(withProresProfile(clear, "hq").alpha).toBeUndefined();
    const vp9 = withAlpha({ ...withVideoCodec(base(), "vp9"), container: "mkv" }, true);
    expect(vp9.container).toBe("webm");
  });

  it.each([
    ["mp4", "opus", "aac"],
    ["webm", "opus", "opus"],
    ["mov", "none", "aac"],
    ["gif", "aac", "none"],
  ] as const)("a %s file with %s wanted gets %s", (container, wanted, got) => {
    expect(pickAudioCodec(container, wanted)).toBe(got);
  });

  it.each([
    [null, "Working out the time left"],
    [Number.POSITIVE_INFINITY, "Working out the time left"],
    [3, "Almost done"],
    [23, "About 25 seconds left"],
    [65, "About 1 minute left"],
    [150, "About 3 minutes left"],
  ])("time left %s reads %s", (s, text) => expect(exportEtaText(s)).toBe(text));

  it.each([
    ["reels", "nvenc", "nvenc"],
    ["youtube-4k", "vaapi", "vaapi"],
    ["master", "videotoolbox", "videotoolbox"],
    ["tiktok", "none", "none"],
  ] as const)("choosing %s with the graphics chip at %s keeps it at %s", (preset, chip, kept) => {
    const p = new_project({ name: "Chip", width: 1080, height: 1920, fps: { num: 30, den: 1 } });
    const settings = settingsFor(preset, p, chip);
    expect(settings.hardware).toBe(kept);
    expect(settings.presetId).toBe(preset);
    // A fresh sheet starts without it; the detected chip is added once the preferences ask for it.
    expect(settingsFor(preset, p).hardware).toBe("none");
  });

  it("labels preset sizes, finds the graphics chip family and maps progress", () => {
    expect(presetSizeLabel({ id: "custom", width: 0, height: 0 })).toBe("Your settings");
    expect(presetSizeLabel({ id: "a", width: 1080, height: 1920 })).toBe("1080×1920");
    expect(presetSizeLabel({ id: "a", width: 1280, height: 0 })).toBe("1280 wide");
    expect(presetSizeLabel({ id: "a", width: 0, height: 0 })).toBe("Project size");
    expect(hardwareFamily(["libx264", "h264_vaapi", "hevc_nvenc"])).toBe("vaapi");
    expect(hardwareFamily(["libx264"])).toBe("none");
    expect(overallFraction("text", 0.5)).toBeCloseTo(0.04);
    expect(overallFraction("encode", 0.5)).toBeCloseTo(0.54);
  });
});

describe("why an export stopped, under the sheet's title", () => {
  // The title and the toast say "Export stopped": the reason after it says "stopped" no more.
  it.each([
    ["The video engine stopped: the disk is nearly full", "The disk is nearly full."],
    [
      "The video engine stopped: its picture ends at 2.00 s of the timeline's 3.00 s, so the export was not kept",
      "Its picture ends at 2.00 s of the timeline's 3.00 s, so the export was not kept.",
    ],
    ["The video engine stopped: Error while opening encoder.", "Error while opening encoder."],
    ["Fennlow can't write to /sys.", "Fennlow can't write to /sys."],
    ["Fennlow couldn't read or write a file: no storage space", "Fennlow couldn't read or write a file: no storage space"],
  ])("%s", (message, reason) => {
    expect(stoppedExportReason(message)).toBe(reason);
    expect(("Export stopped: " + stoppedExportReason(message)).match(/stopped/gi)).toHaveLength(1);
  });

  it("keeps a message that gives no reason", () => {
    expect(stoppedExportReason("The video engine stopped: ")).toBe("The video engine stopped: ");
  });
});

describe("the preset the sheet starts on", () => {
  const shaped = (width: number, height: number, presetId?: string) => new_project({ name: "x", width, height, presetId });
  it.each([
    // Home's portrait project is tagged with the default preset: a portrait preset is chosen.
    ["a portrait project tagged YouTube, default preference", shaped(1080, 1920), "youtube-1080", undefined, "tiktok"],
    ["a portrait project, a portrait preference", shaped(1080, 1920), "shorts", undefined, "shorts"],
    ["a portrait project, a wide preference", shaped(1080, 1920), "x", undefined, "tiktok"],
    ["a wide project", shaped(1920, 1080), "youtube-1080", undefined, "youtube-1080"],
    ["a wide project, another wide preference", shaped(1920, 1080), "linkedin", undefined, "youtube-1080"],
    ["a square project", shaped(1080, 1080), "youtube-1080", undefined, "ig-square"],
    ["a 4:5 project", shaped(1080, 1350), "youtube-1080", undefined, "ig-portrait"],
    ["a small portrait project", shaped(720, 1280), "youtube-1080", undefined, "tiktok"],
    ["a project tagged with a preset of its shape", shaped(1080, 1920, "reels"), "youtube-1080", undefined, "reels"],
    ["a project tagged with a format, not a preset", shaped(1080, 1920, "9:16"), "youtube-1080", undefined, "tiktok"],
    ["a custom-size project", shaped(1000, 1000, "custom"), "youtube-1080", undefined, "custom"],
    ["a preference that takes the project's size", shaped(1080, 1920, "9:16"), "master", undefined, "master"],
    // No preset has a cinema shape: the project's own preset stays.
    ["a cinema project", shaped(2560, 1080), "youtube-1080", undefined, "youtube-1080"],
    ["a share target's preset, whatever its shape", shaped(1080, 1920), "youtube-1080", "youtube-1080", "youtube-1080"],
  ] as const)("%s", (_, project, preferred, shared, expected) => {
    expect(initialPreset(project, preferred, shared)).toBe(expected);
  });
});

// "Make it fit" against a stand-in native side: where the copy goes, what the export is asked
// for, the progress it shows, and the facts it answers when the copy cannot be probed.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { estimate_export_size, export_settings_for, make_clip, new_project } from "@fennlow/engine";

const calls = vi.hoisted(() => ({
  sibling: [] as unknown[][],
  exports: [] as { preset: string; output: string; jobId: string }[],
  probe: [] as unknown[],
  progress: null as null | ((e: { jobId: string; fraction: number }) => void),
  unlistened: 0,
}));

vi.mock("../src/backend/backend", () => ({
  backend: {
    probeMedia: async (paths: string[]) => calls.probe.shift() ?? paths.map((path) => ({ path, error: { code: "io", message: "no" } })),
    onExportProgress: async (cb: (e: { jobId: string; fraction: number }) => void) => {
      calls.progress = cb;
      return () => void calls.unlistened++;
    },
  },
  invoke: async (command: string, args: Record<string, unknown>) => {
    if (command !== "social_sibling_path") throw new Error("unexpected " + command);
    calls.sibling.push([args.path, args.suffix, args.extension]);
    return "/v/Trip (" + args.suffix + ")." + args.extension;
  },
  listen: async () => () => {},
}));

vi.mock("../src/export/driver", () => ({
  run_export: async (
    _p: unknown,
    settings: { presetId: string },
    output: string,
    jobId: string,
    onPhase: (phase: string, f: number) => void,
  ) => {
    calls.exports.push({ preset: settings.presetId, output, jobId });
    if (output.includes("LinkedIn")) throw { code: "io", message: "Fennlow couldn't read or write a file: disk full" };
    onPhase("text", 0.5);
    calls.progress?.({ jobId, fraction: 0.5 });
    calls.progress?.({ jobId: "someone-else", fraction: 0.9 });
    // The name was taken meanwhile: the export numbered it.
    return output.replace(".mp4", " 2.mp4");
  },
}));

const { makeItFit } = await import("../src/publish/fit");

function project() {
  const p = new_project({ name: "Trip", width: 1920, height: 1080, fps: { num: 25, den: 1 } });
  p.tracks[0].clips.push(make_clip({ id: "clip_00000000000a", name: "A", start: 0, duration: 12, in: 0, out: 12, assetId: "a" }));
  return p;
}

const landscape = { duration: 12, width: 1920, height: 1080, bytes: 9, codec: "h264", container: "mp4", fps: 25 };

beforeEach(() => {
  calls.sibling = [];
  calls.exports = [];
  calls.probe = [];
  calls.unlistened = 0;
});

describe("makeItFit", () => {
  it("exports with the network's preset beside the file and answers the path the export wrote", async () => {
    calls.probe.push([
      { ok: { duration: 12, width: 1080, height: 1920, rotation: 0, size: 500, codec: "h264", fps: { num: 30, den: 1 } } },
    ]);
    const seen: number[] = [];
    const made = await makeItFit("tiktok", "/v/Trip.mp4", project(), landscape, { asReel: false }, (f) => seen.push(f));
    expect(calls.sibling).toEqual([["/v/Trip.mp4", "TikTok", "mp4"]]);
    expect(calls.exports).toHaveLength(1);
    expect(calls.exports[0]).toMatchObject({ preset: "tiktok", output: "/v/Trip (TikTok).mp4" });
    expect(calls.exports[0].jobId).toMatch(/^fit-tiktok-\d+$/);
    expect(made).toEqual({
      file: "/v/Trip (TikTok) 2.mp4",
      facts: { duration: 12, width: 1080, height: 1920, bytes: 500, codec: "h264", container: "mp4", fps: 30 },
    });
    // Drawing is the first 8 %, encoding the rest; another job's progress is not this one's.
    expect(seen).toEqual([0.04, 0.08 + 0.92 * 0.5]);
    expect(calls.unlistened).toBe(1);
  });

  it("answers the settings' facts and the size estimate when the copy cannot be probed", async () => {
    const p = project();
    const made = await makeItFit("x", "/v/Trip.mp4", p, landscape, { asReel: false }, () => {});
    const settings = export_settings_for("x", p);
    expect(made.facts).toEqual({
      duration: 12,
      width: settings.width,
      height: settings.height,
      codec: settings.videoCodec,
      container: settings.container,
      fps: settings.fps.num / settings.fps.den,
      bytes: estimate_export_size(settings, 12),
    });
  });

  it("a Facebook Reel fits with the reels preset", async () => {
    await makeItFit("facebook", "/v/Trip.mp4", project(), landscape, { asReel: true }, () => {});
    expect(calls.exports[0]).toMatchObject({ preset: "reels", output: "/v/Trip (Facebook).mp4" });
  });

  it("a failed export fails the fit and stops listening", async () => {
    await expect(makeItFit("linkedin", "/v/Trip.mp4", project(), landscape, { asReel: false }, () => {})).rejects.toMatchObject({
      message: "Fennlow couldn't read or write a file: disk full",
    });
    expect(calls.unlistened).toBe(1);
  });
});

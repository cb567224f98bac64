// An assistant's export is refused before any job exists when the job could not write it as
// named, and a failed job is told in a sentence of ours.
import { describe, expect, it } from "vitest";
import { add_assets, append_clip, new_project, type Asset, type ExportSettings, type Project } from "@fennlow/engine";
import { createMethods, runMethod, type EditorPort } from "../src/assistant/methods";

const clip: Asset = {
  id: "a",
  kind: "video",
  name: "a.mp4",
  path: "/media/a.mp4",
  hash: "a".padEnd(64, "0"),
  size: 1000,
  duration: 10,
  hasAudio: true,
  width: 1920,
  height: 1080,
};

/** An editor with one clip whose exports the test ends; `ran` holds each job's settings and name. */
function editor() {
  const project: Project = append_clip(add_assets(new_project({ name: "Trip" }), [clip]), "a", { id: "c1" });
  const ran: { settings: ExportSettings; output: string }[] = [];
  let fail: ((e: unknown) => void) | null = null;
  const unused = () => {
    throw new Error("not used here");
  };
  const port: EditorPort = {
    screen: () => "editor",
    workspace: () => "dadurid",
    project: () => project,
    path: () => "/p/Trip.fennlow",
    apply: unused,
    recentProjects: unused,
    createProject: unused,
    stickerIds: unused,
    openProjectFile: unused,
    saveProject: unused,
    importMedia: unused,
    detectBeats: unused,
    exportPreset: () => "youtube-1080",
    runExport: (_p, settings, output) =>
      new Promise<string>((_ok, no) => {
        ran.push({ settings, output });
        fail = no;
      }),
    onExportProgress: () => () => undefined,
    cancelJob: async () => false,
    now: () => 1234,
  };
  const methods = createMethods(port);
  return {
    call: (method: string, params: unknown) => runMethod(methods, method, params),
    ran,
    fail: (e: unknown) => fail!(e),
  };
}

// The native side's own name for an export without output: no extension when the call names
// no file type, so that the preset's decides.
const MADE = "/home/u/Videos/Fennlow/Exports/Fennlow export 1700000000";

describe("an assistant's export", () => {
  it("is refused before any job exists unless the file written is what its name says", async () => {
    const MP4 = "MP4 takes H.264, HEVC or AV1 with AAC, MP3, ALAC or FLAC sound.";
    const misnamed = (written: string, named: string) =>
      `This export writes a .${written} file, so its name must end in .${written}, not .${named}.`;
    const SOUND = { videoCodec: "none", audioCodec: "pcm" };
    // [arguments, the refusal, or the name and file type of the job started]
    const cases: [Record<string, unknown>, string | [string, string]][] = [
      // A codec the file type does not take, at the top level and in the settings.
      [{ output: "/x.webm", container: "webm" }, "WebM takes VP9 or AV1 with Opus sound."],
      [{ output: "/x.mp4", settings: { audioCodec: "opus" } }, MP4],
      [{ output: "/x.mp4", settings: { videoCodec: "prores" } }, MP4],
      [{ output: "/x.mp4", settings: { audioCodec: "flac" } }, ["/x.mp4", "mp4"]],
      // A preset's file type.
      [{ preset: "gif", output: "/x.mp4" }, misnamed("gif", "mp4")],
      [{ preset: "gif", output: MADE }, [MADE + ".gif", "gif"]],
      [{ preset: "gif", output: "/x.GIF" }, ["/x.GIF", "gif"]],
      [{ preset: "master", output: MADE }, [MADE + ".mov", "mov"]],
      [{ output: MADE }, [MADE + ".mp4", "mp4"]],
      // The settings' file type.
      [{ output: "/x.mp4", settings: { container: "wav", ...SOUND } }, misnamed("wav", "mp4")],
      [{ output: "/x.wav", settings: { container: "wav", ...SOUND } }, ["/x.wav", "wav"]],
      [{ output: "/x.wav", container: "mp4", settings: { container: "wav", ...SOUND } }, ["/x.wav", "wav"]],
      [{ output: "/x.wav", settings: { container: "wav" } }, "WAV is sound only, with PCM."],
      [{ output: "/x.mp4", settings: { container: "m4a", videoCodec: "none" } }, misnamed("m4a", "mp4")],
      [{ output: "/x.m4a", settings: { container: "m4a", videoCodec: "none" } }, ["/x.m4a", "m4a"]],
      [{ output: "/x.m4a", settings: { container: "m4a" } }, "M4A is sound only, with AAC or Apple Lossless."],
      [{ output: "/x.mp4", settings: { container: "gif", videoCodec: "gif", audioCodec: "none" } }, misnamed("gif", "mp4")],
      [{ output: "/x.gif", settings: { container: "gif" } }, "GIF has no sound."],
      // A file type at the top level whose preset's codecs it does not take.
      [{ output: "/x.wav", container: "wav" }, "WAV is sound only, with PCM."],
      [{ output: "/x.m4a", container: "m4a" }, "M4A is sound only, with AAC or Apple Lossless."],
      [{ output: "/x.gif", container: "gif" }, "GIF has no sound."],
      [{ output: "/x.gif", preset: "gif", container: "gif" }, ["/x.gif", "gif"]],
      [{ output: "/x.mp4", container: "mov" }, misnamed("mov", "mp4")],
      [{ output: MADE + ".mov", container: "mov" }, [MADE + ".mov", "mov"]],
    ];
    for (const [args, want] of cases) {
      const s = editor();
      const answer = await s.call("export.start", args);
      const ran = s.ran.map((r) => [r.output, r.settings.container]);
      if (typeof want === "string") {
        expect(answer, JSON.stringify(args)).toEqual({ ok: false, error: want });
        expect(ran, JSON.stringify(args)).toEqual([]);
      } else {
        expect(answer, JSON.stringify(args)).toMatchObject({ ok: true, result: { output: want[0] } });
        expect(ran, JSON.stringify(args)).toEqual([want]);
      }
    }
  });

  it("tells a failed job in a sentence of ours, never the video engine's or the program's own words", async () => {
    const cases: [unknown, string][] = [
      [
        { code: "ffmpeg", message: "The video engine stopped: Error initializing output stream 0:0 -- " },
        "Export stopped: the video engine could not write the file.",
      ],
      [new TypeError("e.toLowerCase is not a function"), "Export stopped: Fennlow could not prepare the file."],
      [new RangeError("Invalid array length"), "Export stopped: Fennlow could not prepare the file."],
      // The export's own sentences stay.
      [{ code: "io", message: "The disk is full." }, "The disk is full."],
      [new Error("Inter couldn\u2019t be loaded."), "Inter couldn\u2019t be loaded."],
    ];
    for (const [failure, error] of cases) {
      const s = editor();
      const { result } = (await s.call("export.start", { output: "/x.mp4" })) as { result: { jobId: string } };
      s.fail(failure);
      await new Promise((r) => setTimeout(r, 0));
      expect(await s.call("export.status", { jobId: result.jobId })).toEqual({
        ok: true,
        result: { state: "failed", fraction: 0, output: "/x.mp4", error },
      });
    }
  });
});

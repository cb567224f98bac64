import { expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({
  invoke: vi.fn(async (command: string, _args?: unknown): Promise<unknown> => {
    if (command === "media_base") return null;
    if (command === "media_info" && (_args as { path: string }).path === "/v/late.mkv") {
      // A Matroska file whose timestamps start at 3 s: its container's length counts them in.
      return {
        probe: {
          format: { format_name: "matroska,webm", duration: "9.000000", start_time: "3.000000" },
          streams: [{ codec_type: "video", codec_name: "h264", width: 64, height: 48, start_time: "3.000000" }],
        },
        keyframes: [3, 4, 5.5],
        size: 99,
      };
    }
    if (command === "probe_media") {
      const path = (_args as { paths: string[] }).paths[0];
      if (path !== "/v/late.mkv") throw { code: "not_media", message: "That file doesn't look like media Fennlow can use." };
      return [{ ok: { path, kind: "video", duration: 6, startTime: 3, videoStart: 3 } }];
    }
    if (command === "media_info") {
      return {
        probe: {
          format: { format_name: "mov,mp4,m4a,3gp,3g2,mj2", duration: "4" },
          streams: [{ codec_type: "video", codec_name: "h264", width: 64, height: 48 }],
        },
        keyframes: [0, 2],
        size: 99,
      };
    }
    throw { code: "not_media", message: "That file doesn't look like media Fennlow can use." };
  }),
}));

vi.mock("../src/shell", () => ({
  invoke: shell.invoke,
  listen: vi.fn(async () => () => undefined),
  convertFileSrc: (path: string) => path,
  getCurrentWindow: () => ({ setTheme: vi.fn(), setFullscreen: vi.fn() }),
  getCurrentWebview: () => ({ onDragDropEvent: vi.fn() }),
}));

const { loadMediaInfo } = await import("../src/convert/media_info");

it("reads the native answer into the engine's record", async () => {
  const info = await loadMediaInfo("/v/clip.mp4");
  expect(shell.invoke).toHaveBeenCalledWith("media_info", { path: "/v/clip.mp4" }, undefined);
  expect(info).toMatchObject({ path: "/v/clip.mp4", name: "clip.mp4", size: 99, duration: 4, kind: "video", keyframeInterval: 2 });
});

it("passes a failure of the command on", async () => {
  shell.invoke.mockImplementationOnce(async () => {
    throw { code: "not_media", message: "That file doesn't look like media Fennlow can use." };
  });
  await expect(loadMediaInfo("/v/notes.txt")).rejects.toMatchObject({ code: "not_media" });
});

it("shows the probe's length and counts key frames from the first picture", async () => {
  const info = await loadMediaInfo("/v/late.mkv");
  expect(shell.invoke).toHaveBeenCalledWith("probe_media", { paths: ["/v/late.mkv"] }, undefined);
  expect(info).toMatchObject({ duration: 6, startTime: 3, videoStart: 3, keyframes: [0, 1, 2.5] });
});

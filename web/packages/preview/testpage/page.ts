// The test page with the decoded-frame cache, for Chromium.
import { Compositor } from "../src/gl/compositor";
import { FrameCache } from "../src/mp4/frame_cache";
import { previewCheck, type CheckInput } from "./check";

const g = globalThis as Record<string, unknown>;
g.__fennlowPreviewCheck = (input: CheckInput) =>
  previewCheck(input, (onChange) =>
    FrameCache.usable({ kind: "video", codec: "h264", path: "x.mp4" }, "x.mp4") ? new FrameCache(onChange) : undefined,
  );
g.__fennlowCompositor = Compositor;

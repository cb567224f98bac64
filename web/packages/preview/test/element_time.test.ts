import { describe, expect, it } from "vitest";
import type { Asset } from "@fennlow/engine";
import { elementLead, type MediaEngine } from "../src/media/element_time";

const video = (path: string, startTime: number, videoStart: number): Asset =>
  ({ id: "a", kind: "video", name: path, path, hash: "h", size: 1, duration: 8, hasAudio: true, startTime, videoStart }) as Asset;

// Where each engine's element showed the first picture of files whose sound starts first, as
// measured with frame-numbered files in Chromium and in WebKitGTK (a WebM's Opus delay puts its
// picture some 7 ms sooner there: the lead errs later, within the frame sought).
describe("the element time of a file's first picture", () => {
  it.each<[string, number, number, MediaEngine, number]>([
    ["/m/a.mkv", 2.979, 3, "chromium", 3],
    ["/m/a.mkv", 2.979, 3, "webkitgtk", 0.021],
    ["/m/a.mkv", 0, 0.021, "webkitgtk", 0.021],
    ["/m/a.webm", 2.986, 3, "webkitgtk", 0.014],
    ["/m/a.webm", 2.986, 3, "chromium", 3],
    ["/m/a.mp4", 2.978, 3, "webkitgtk", 3],
    ["/m/a.mp4", 2.978, 3, "chromium", 3],
    ["/m/a.mov", 0, 0, "webkitgtk", 0],
    ["/m/a.ts", 1.459, 1.48, "webkitgtk", 0],
  ])("%s from %f, picture at %f, in %s: %f", (path, startTime, videoStart, engine, lead) => {
    expect(elementLead(video(path, startTime, videoStart), path, 0, engine)).toBeCloseTo(lead, 6);
  });

  // A stream copy cut at 2.32 s of a 30 fps file: its edit list starts 13 ms before a picture.
  it.each<[string, number, MediaEngine, number]>([
    ["/m/cut.mp4", 0.0133, "webkitgtk", 0.0133],
    ["/m/cut.mp4", 0.0133, "chromium", 0],
    ["/m/cut.mov", 0.0133, "webkitgtk", 0.0133],
    ["/m/cut.mp4", 0, "webkitgtk", 0],
  ])("%s whose edit list starts %f s before its first picture shown, in %s: %f", (path, edit, engine, lead) => {
    expect(elementLead(video(path, 0, 0), path, edit, engine)).toBeCloseTo(lead, 6);
  });

  it("is 0 for an optimised copy, which starts with its picture", () => {
    expect(elementLead(video("/m/a.mkv", 2.979, 3), "/cache/a.proxy.mp4", 0.013, "chromium")).toBe(0);
  });
});

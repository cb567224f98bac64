import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { u16, u32 } from "../src/mp4/boxes";
import { RangeReader } from "../src/mp4/range_reader";
import { editLead } from "../src/mp4/edit_lead";
import { findMoov, keyBefore, parseTrack, sampleAt, type VideoTrack } from "../src/mp4/track";
import { ffmpeg, probePackets, replaceBox, serve } from "./mp4_files";

const dir = mkdtempSync(join(tmpdir(), "fennlow-mp4-"));
const servers: { url: string; close: () => void }[] = [];
let url = "";
let plainUrl = "";

const X264 = ["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25"];

beforeAll(async () => {
  // moov after the media data, B-frames with an edit list.
  ffmpeg(...X264, "-bf", "2", join(dir, "late.mp4"));
  ffmpeg(...X264, "-bf", "0", "-movflags", "+faststart", join(dir, "fast.mp4"));
  ffmpeg(...X264, "-bf", "2", join(dir, "two.mov"));
  ffmpeg(...X264, "-bf", "2", join(dir, "stz2.mp4"));
  ffmpeg(...X264, "-bf", "2", join(dir, "co64.mp4"));
  ffmpeg(
    "-f",
    "lavfi",
    "-i",
    "testsrc2=size=320x180:rate=25",
    "-t",
    "2",
    "-c:v",
    "libx265",
    "-x265-params",
    "log-level=none",
    "-tag:v",
    "hvc1",
    join(dir, "hevc.mp4"),
  );
  ffmpeg(...X264, "-movflags", "frag_keyframe+empty_moov", join(dir, "frag.mp4"));
  ffmpeg("-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", join(dir, "sound.m4a"));
  // Stream copies cut at 2.32 s (inside a picture at 30 fps: the edit list skips 0.32 s of the
  // GOP from 2 s) and at 2.3 s (on a picture's edge).
  const thirty = ["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p"];
  ffmpeg(...thirty, "-g", "30", "-sc_threshold", "0", "-bf", "2", join(dir, "thirty.mp4"));
  ffmpeg("-ss", "2.32", "-i", join(dir, "thirty.mp4"), "-c", "copy", join(dir, "cut-inside.mp4"));
  ffmpeg("-ss", "2.3", "-i", join(dir, "thirty.mp4"), "-c", "copy", join(dir, "cut-edge.mp4"));
  const stbl = ["moov", "trak", "mdia", "minf", "stbl"];
  // stsz → stz2 with 16-bit sizes.
  replaceBox(join(dir, "stz2.mp4"), [...stbl, "stsz"], (c) => {
    const count = u32(c, 8);
    const out = [0, 0, 0, 0, 0, 0, 0, 16, ...Array.from(c.subarray(8, 12))];
    for (let i = 0; i < count; i++) {
      const s = u32(c, 12 + 4 * i);
      if (s > 65535) throw new Error("sample too large for stz2");
      out.push(s >> 8, s & 255);
    }
    return { type: "stz2", content: out };
  });
  // stco → co64.
  replaceBox(join(dir, "co64.mp4"), [...stbl, "stco"], (c) => {
    const count = u32(c, 4);
    const out = [0, 0, 0, 0, ...Array.from(c.subarray(4, 8))];
    for (let i = 0; i < count; i++) out.push(0, 0, 0, 0, ...Array.from(c.subarray(8 + 4 * i, 12 + 4 * i)));
    return { type: "co64", content: out };
  });
  const ranged = await serve(dir, true);
  const plain = await serve(dir, false);
  servers.push({ url: ranged.url, close: () => ranged.server.close() }, { url: plain.url, close: () => plain.server.close() });
  url = ranged.url;
  plainUrl = plain.url;
}, 120_000);

afterAll(() => {
  for (const s of servers) s.close();
  rmSync(dir, { recursive: true, force: true });
});

async function open(base: string, name: string): Promise<VideoTrack | undefined> {
  const reader = new RangeReader(base + "/" + name);
  const moov = await findMoov(reader, await reader.size());
  return moov && parseTrack(moov);
}

describe("MP4 sample tables", () => {
  it.each(["late.mp4", "fast.mp4", "two.mov", "stz2.mp4", "co64.mp4", "hevc.mp4", "cut-inside.mp4", "cut-edge.mp4"])(
    "%s matches ffprobe's packets",
    async (name) => {
      const track = (await open(url, name))!;
      expect(track).toBeDefined();
      const packets = probePackets(join(dir, name));
      expect(track.sizes.length).toBe(packets.length);
      packets.forEach((p, i) => {
        expect([i, track.offsets[i], track.sizes[i], track.keys[i] === 1]).toEqual([i, p.pos, p.size, p.key]);
        expect(track.pts[i]).toBeCloseTo(p.pts, 5);
      });
      expect([track.width, track.height]).toEqual([320, 180]);
    },
  );

  it.each<[string, number]>([
    ["thirty.mp4", 0],
    ["cut-edge.mp4", 0],
    ["cut-inside.mp4", 0.02 / 1.5],
  ])("%s shows its first picture %f s after its edit list's start, the next picture at 1/30 s", async (name, lead) => {
    const t = (await open(url, name))!;
    expect(t.lead).toBeCloseTo(lead, 4);
    // The picture the list cuts into is before 0, so never the one shown at a frame's time.
    expect(t.pts[sampleAt(t, 0)]).toBe(0);
    expect(t.pts[sampleAt(t, 1 / 30)]).toBeCloseTo(1 / 30, 9);
  });

  it("gives the codec strings of H.264 and HEVC and shows the first frame at 0 despite B-frames", async () => {
    const avc = (await open(url, "late.mp4"))!;
    expect(avc.codec).toMatch(/^avc1\.[0-9a-f]{6}$/);
    expect(avc.codec.slice(5)).toBe([1, 2, 3].map((i) => avc.description[i].toString(16).padStart(2, "0")).join(""));
    expect(Math.min(...avc.pts)).toBe(0);
    expect(avc.pts[1]).toBeGreaterThan(avc.pts[2]);
    const hevc = (await open(url, "hevc.mp4"))!;
    expect(hevc.codec).toMatch(/^hvc1\.1\.6\.L\d+(\.[0-9a-f]+)*$/);
    expect(u16(hevc.description, 0) >> 8).toBe(1);
  });

  it("picks the frame shown at a time: between frames the earlier one, before the first the first", async () => {
    const t = (await open(url, "late.mp4"))!;
    const at = (time: number) => t.pts[sampleAt(t, time)];
    expect(at(0.05)).toBeCloseTo(0.04, 9);
    expect(at(1.0)).toBeCloseTo(1.0, 9);
    expect(at(-1)).toBe(0);
    expect(at(99)).toBeCloseTo(3.96, 9);
    const i = sampleAt(t, 1.5);
    expect(keyBefore(t, i)).toBe(t.pts.findIndex((p) => Math.abs(p - 1) < 1e-9));
  });

  it.each(["frag.mp4", "sound.m4a"])("%s has no usable video track", async (name) => {
    expect(await open(url, name)).toBeUndefined();
  });

  it("tells an element's lead once the edit list is read, and at once where there is none to read", async () => {
    // Chromium's element drops the picture cut into, as ffmpeg does: nothing to read, nothing to wait for.
    expect(editLead(url + "/cut-inside.mp4", "/m/cut-inside.mp4", () => undefined, "chromium")).toBe(0);
    const known = new Promise<void>((ok) =>
      expect(editLead(url + "/cut-inside.mp4", "/m/cut-inside.mp4", ok, "webkitgtk")).toBeUndefined(),
    );
    await known;
    expect(editLead(url + "/cut-inside.mp4", "/m/cut-inside.mp4", () => undefined, "webkitgtk")).toBeCloseTo(0.02 / 1.5, 4);
    expect(editLead(url + "/a.mkv", "/m/a.mkv", () => undefined, "webkitgtk")).toBe(0);
    // A file that cannot be read is taken as having no lead.
    await new Promise<void>((ok) => editLead(url + "/none.mp4", "/m/none.mp4", ok, "webkitgtk"));
    expect(editLead(url + "/none.mp4", "/m/none.mp4", () => undefined, "webkitgtk")).toBe(0);
  });

  it("reads the same tables from a server that ignores Range", async () => {
    expect(await open(plainUrl, "late.mp4")).toEqual(await open(url, "late.mp4"));
    const r = new RangeReader(plainUrl + "/late.mp4");
    const direct = new RangeReader(url + "/late.mp4");
    expect(await r.read(100, 50)).toEqual(await direct.read(100, 50));
  });

  it("fails on a missing file and on a file without size", async () => {
    const r = new RangeReader(url + "/none.mp4");
    await expect(r.read(0, 10)).rejects.toThrow("read 404");
    await expect(r.size()).rejects.toThrow("size");
  });
});

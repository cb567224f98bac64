import { describe, expect, it } from "vitest";
import { deep_copy, make_clip, paste_clips, type Clip, type PasteEntry, type Project, type TrackKind } from "../src/index";
import { asset, clip, colour, invariant_faults, layout, media, project, title } from "./fixtures/timeline";

const ids = (xs: string[]) => xs.map((s) => s.replace(/^clip_[0-9a-f]{12}/, "new"));
/** Each track's clips by track name, new ids of cut parts read as "new". */
const layouts = (p: Project) => {
  const byId = layout(p);
  return Object.fromEntries(p.tracks.map((t) => [t.name, ids(byId[t.id])]));
};

/** Main track a (0–2), b (2–6), c (6–8); titles over a and c; overlays; a detached sound of b. */
function story(): Project {
  return project({
    assets: [asset("v", "video", 20), asset("song", "audio", 60)],
    tracks: [
      { kind: "text", name: "Text 1", clips: [title("ta", 0.5, 1), title("tc", 6.5, 1)] },
      { name: "Video 1", clips: [colour("o1", 2, 2), colour("o2", 6, 1), colour("o3", 9, 1)] },
      { name: "Main", main: true, clips: [media("a", 0, 2, "v"), media("b", 2, 4, "v", { audioDetached: true }), media("c", 6, 2, "v")] },
      { kind: "audio", name: "Audio 1", clips: [media("s", 2, 4, "v", { linkedTo: "b" })] },
    ],
  });
}

/** A clipboard entry pasting a copy of the clip with a new id. */
function entry(c: Clip, offset: number, id: string, main = false, kind: TrackKind = "video"): PasteEntry {
  return { clip: deep_copy(c), offset, main, kind, id };
}

describe("paste_clips", () => {
  it("inserts main-track media at its time on the track as it grows, cutting the clips under it", () => {
    const p = story();
    const r = paste_clips(p, [entry(clip(p, "c"), 6, "C2", true), entry(clip(p, "a"), 0, "A2", true)], 3);
    const l = layouts(r);
    // A2 cuts b at 3 s; C2 lands 6 s later on the grown track, inside c, which it cuts too.
    expect(l.Main).toEqual(["a@0+2", "b@2+1", "A2@3+2", "new@5+3", "c@8+1", "C2@9+2", "new@11+1"]);
    // The detached sound of b is cut with it and its right part keeps time with b's.
    expect(l["Audio 1"]).toEqual(["s@2+1", "new@5+3"]);
    // Overlays follow the clips they sit over; one past the main track's end stays.
    expect(l["Text 1"]).toEqual(["ta@0.5+1", "tc@8.5+1"]);
    expect(l["Video 1"]).toEqual(["o1@2+2", "o2@8+1", "o3@9+1"]);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("fills up to a time past the main track's end with a gap", () => {
    const p = story();
    const r = paste_clips(p, [entry(clip(p, "a"), 0, "A2", true), entry(clip(p, "b"), 2, "B2", true)], 10);
    expect(ids(layout(r).Main)).toEqual(["a@0+2", "b@2+4", "c@6+2", "new@8+2", "A2@10+2", "B2@12+4"]);
    expect(clip(r, "B2").audioDetached).toBe(false);
  });

  it("places other clips on a free track at their time after the main track made room", () => {
    const p = story();
    // The main paste moves o2 (over c) from 6 s to 8 s: the colour pasted at 8 s cannot share Video 1 with it.
    const r = paste_clips(
      p,
      [entry(clip(p, "a"), 0, "A2", true), entry(clip(p, "o2"), 5, "O2"), entry(clip(p, "ta"), 5, "T2", false, "text")],
      3,
    );
    const l = layouts(r);
    expect(l["Video 1"]).toEqual(["o1@2+2", "o2@8+1", "o3@9+1"]);
    expect(l["Video 2"]).toEqual(["O2@8+1"]);
    expect(l["Text 1"]).toEqual(["ta@0.5+1", "tc@8.5+1"]);
    expect(l["Text 2"]).toEqual(["T2@8+1"]);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("keeps the copied clip's timing, look and keys, with new effect ids and without its link or transition", () => {
    const fast = media("f", 0, 4, "v", {
      in: 2,
      out: 10,
      speed: 2,
      fadeIn: 3,
      fadeOut: 1,
      linkedTo: "b",
      transitionIn: { kind: "fade", duration: 0.5 },
      effects: [{ id: "fx_old", kind: "blur", params: {} }] as Clip["effects"],
      keyframes: {
        x: [
          { t: 0, v: 0, ease: "linear" },
          { t: 4, v: 10, ease: "linear" },
        ],
      },
    });
    const p = story();
    const r = paste_clips(p, [entry(fast, 0, "F2", false, "video")], 20);
    const f = clip(r, "F2");
    expect([f.start, f.duration, f.in, f.out, f.speed]).toEqual([20, 4, 2, 10, 2]);
    expect(f.keyframes.x.map((k) => k.t)).toEqual([0, 4]);
    expect([f.fadeIn, f.fadeOut]).toEqual([2, 1]);
    expect(f.linkedTo).toBeUndefined();
    expect(f.transitionIn).toBeUndefined();
    expect(f.effects?.[0].id).not.toBe("fx_old");
  });

  it("skips clips whose media left the project and clips with no content of their own", () => {
    const p = story();
    const gone = media("g", 0, 2, "deleted");
    const adjustment = make_clip({ id: "adj", name: "Adjustment", start: 0, duration: 2, adjustment: true });
    const r = paste_clips(p, [entry(gone, 0, "G2", true), entry(adjustment, 0, "ADJ2"), entry(clip(p, "o1"), 1, "O12")], 30);
    const all = r.tracks.flatMap((t) => t.clips.map((c) => c.id));
    expect(all).toContain("O12");
    expect(all).not.toContain("G2");
    expect(all).not.toContain("ADJ2");
  });

  it("refuses on a locked main track and changes nothing", () => {
    const p = story();
    p.tracks[2].locked = true;
    const before = JSON.stringify(p);
    expect(() => paste_clips(p, [entry(clip(p, "a"), 0, "A2", true)], 1)).toThrow("Main is locked.");
    expect(JSON.stringify(p)).toBe(before);
  });
});

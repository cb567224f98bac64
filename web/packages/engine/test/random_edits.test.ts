// Runs a few hundred random edits on a small project and checks after each one that the
// document keeps its invariants and sound source ranges, that the given project was not
// changed, that unchanged tracks are shared, and that the result reads back from its text.
import { describe, expect, it } from "vitest";
import {
  EditError,
  deep_equal,
  move_clips,
  parse_project,
  roll_edit,
  serialize_project,
  slide_clip,
  slip_clip,
  trim_end,
  trim_start,
  type Project,
} from "../src/index";
import { invariant_faults } from "./fixtures/timeline";
import { all_clips, generator, random_edit, start_project } from "./random_project";

/**
 * The source ranges: a timed media clip plays out − in = duration × speed within its media (up
 * to a frame of rounding); a freeze frame has out = in; any other clip has in 0, out = duration
 * and speed 1.
 */
function range_faults(p: Project): string[] {
  const faults: string[] = [];
  const frame = 1 / 30;
  for (const c of all_clips(p)) {
    const a = p.assets.find((x) => x.id === c.assetId);
    const near = (x: number, y: number, tol: number) => Math.abs(x - y) <= tol;
    if (c.freeze) {
      if (c.out !== c.in) faults.push(`${c.id}: freeze frame range`);
    } else if (a && a.kind !== "image") {
      if (!near(c.out - c.in, c.duration * c.speed, frame * c.speed + 1e-6))
        faults.push(`${c.id}: range ${c.in}…${c.out} for ${c.duration} × ${c.speed}`);
      if (c.in < -1e-6 || c.out > a.duration + 1e-6) faults.push(`${c.id}: range ${c.in}…${c.out} outside ${a.duration}`);
    } else if (c.in !== 0 || !near(c.out, c.duration, 1e-9) || c.speed !== 1) {
      faults.push(`${c.id}: still range ${c.in}…${c.out} at ${c.speed}`);
    }
  }
  return faults;
}

describe("random edits", () => {
  it.each([1, 2, 3, 4])(
    "keep the document sound (seed %d)",
    (seed) => {
      const r = generator(seed);
      let p = start_project();
      let refused = 0;
      for (let step = 0; step < 150; step++) {
        const before = JSON.stringify(p);
        let next: Project;
        try {
          next = random_edit(p, r);
        } catch (e) {
          if (!(e instanceof EditError)) throw new Error(`step ${step} (seed ${seed}): ${String(e)}`);
          refused++;
          next = p;
        }
        expect(JSON.stringify(p), `step ${step} changed the project it was given`).toBe(before);
        expect(invariant_faults(next), `step ${step} (seed ${seed})`).toEqual([]);
        expect(range_faults(next), `step ${step} (seed ${seed})`).toEqual([]);
        if (next !== p) {
          for (const t of next.tracks) {
            const old = p.tracks.find((x) => x.id === t.id);
            if (old && deep_equal(t, old)) expect(t, `step ${step}: unchanged track ${t.id} not shared`).toBe(old);
          }
        }
        if (step % 10 === 0) {
          const text = serialize_project(next);
          expect(serialize_project(parse_project(text))).toBe(text);
        }
        p = next;
      }
      // The run explored both outcomes.
      expect(refused).toBeGreaterThan(5);
      expect(refused).toBeLessThan(120);
    },
    30_000,
  );
});

describe("edits that name the tracks they change", () => {
  // A drag's edits copy only their clips' tracks (and the tracks that follow those) once the
  // others are known to be finished; the same edit on a fresh copy of the project, whose tracks
  // are all new objects, copies every track. Both must give the same document.
  // A track a move makes takes a new random id: those are named alike.
  const comparable = (given: Project, p: Project) => {
    const known = new Set(given.tracks.map((t) => t.id));
    return { ...p, modified: "", tracks: p.tracks.map((t) => (known.has(t.id) ? t : { ...t, id: "new" })) };
  };
  const outcome = (given: Project, run: () => Project) => {
    try {
      return { project: comparable(given, run()) };
    } catch (e) {
      if (!(e instanceof EditError)) throw e;
      return { refused: e.message };
    }
  };
  it.each([5, 6, 7, 8])(
    "give what copying every track gives (seed %d)",
    (seed) => {
      const r = generator(seed);
      let p = start_project();
      let compared = 0;
      for (let step = 0; step < 120; step++) {
        const clips = all_clips(p);
        if (clips.length > 0) {
          const c = r.pick(clips);
          const track = p.tracks.find((t) => t.clips.includes(c))!;
          const next = track.clips[track.clips.indexOf(c) + 1]?.id ?? "missing";
          const dest = r.bool() ? r.pick(p.tracks).id : undefined;
          const ids = [c.id, ...(r.bool() ? [r.pick(clips).id] : [])];
          const t = r.time();
          const d = r.next() * 6 - 3;
          const ripple = r.bool();
          const edits: [string, (q: Project) => Project][] = [
            ["trim start", (q) => trim_start(q, c.id, t, { ripple })],
            ["trim end", (q) => trim_end(q, c.id, t, { ripple })],
            ["roll", (q) => roll_edit(q, c.id, next, t)],
            ["slip", (q) => slip_clip(q, c.id, d)],
            ["slide", (q) => slide_clip(q, c.id, d)],
            ["move", (q) => move_clips(q, ids, { deltaTime: d, toTrackId: dest })],
          ];
          for (const [name, edit] of edits) {
            const before = JSON.stringify(p);
            const shared = outcome(p, () => edit(p));
            expect(JSON.stringify(p), `${name} at step ${step} changed the project it was given`).toBe(before);
            expect(shared, `${name} at step ${step} (seed ${seed})`).toEqual(outcome(p, () => edit(structuredClone(p))));
            compared++;
          }
        }
        try {
          p = random_edit(p, r);
        } catch (e) {
          if (!(e instanceof EditError)) throw e;
        }
      }
      expect(compared).toBeGreaterThan(500);
    },
    60_000,
  );
});

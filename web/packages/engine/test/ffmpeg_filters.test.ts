/// <reference types="node" />
// Every catalogue entry's filter text through the real ffmpeg: at its defaults, at both ends
// of every range and at every choice, on tiny generated pictures and sounds.
import { describe, expect, it } from "vitest";
import {
  type EffectInstance,
  audio_effects,
  audio_filter,
  effects_filter,
  new_audio_effect,
  new_effect,
  transitions,
  video_effects,
  xfade_filter,
} from "../src/index";
import { type FfmpegCase, describe_failures, labels, param_sets, run_cases } from "./ffmpeg_tool";

const W = 64;
const H = 36;
const SECONDS = 0.2;
const PICTURE = `testsrc2=s=${W}x${H}:r=25:d=${SECONDS}`;
const SOUND = `sine=frequency=440:sample_rate=48000:d=${SECONDS}`;
// The export hands sound effects stereo float sound at the project's rate.
const SOUND_FORMAT = "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";

function video_case(name: string, effects: EffectInstance[], frameHeight: number, head = 0): FfmpegCase | undefined {
  const { filter } = effects_filter(effects, {
    w: W,
    h: H,
    frameHeight,
    fps: 25,
    fpsText: "25",
    head,
    length: head + SECONDS,
    label: labels(),
  });
  if (filter === "") return undefined;
  return { name, graph: PICTURE + "," + filter };
}

function sound_case(name: string, effects: EffectInstance[], filters: string[], loudness?: number): FfmpegCase | undefined {
  const filter = audio_filter(effects, {
    sampleRate: 48000,
    duration: SECONDS,
    loudness,
    head: 0,
    filters,
    label: labels(),
  });
  if (filter === "") return undefined;
  return { name, graph: SOUND + "," + SOUND_FORMAT + "," + filter };
}

describe("filter texts in ffmpeg", () => {
  it("runs every video effect at its defaults and the ends of its ranges", async () => {
    const cases: FfmpegCase[] = [];
    for (const def of video_effects) {
      if (def.export !== "steps") continue;
      for (const set of param_sets(def.params)) {
        for (const frameHeight of [1080, H]) {
          const c = video_case(`${def.kind} ${set.label} at ${frameHeight} lines`, [new_effect(def.kind, set.values)], frameHeight);
          if (c) cases.push(c);
        }
      }
      // Time written from a clip that starts later on the output.
      const later = video_case(`${def.kind} defaults from 0.5 s`, [new_effect(def.kind)], 1080, 0.5);
      if (later) cases.push(later);
    }
    const all = video_effects.filter((d) => d.export === "steps").map((d) => new_effect(d.kind));
    cases.push(video_case("every effect in one chain", all, 1080)!);
    const failures = await run_cases(cases);
    expect(describe_failures(failures)).toBe("");
  }, 600_000);

  it("runs every sound effect at its defaults and the ends of its ranges", async () => {
    const cases: FfmpegCase[] = [];
    for (const def of audio_effects) {
      for (const set of param_sets(def.params)) {
        for (const filters of [[], ["rubberband"]]) {
          const c = sound_case(
            `${def.kind} ${set.label}${filters.length ? " with rubberband" : ""}`,
            [new_audio_effect(def.kind, set.values)],
            filters,
          );
          if (c) cases.push(c);
        }
      }
    }
    cases.push(sound_case("normalise with a measured loudness", [new_audio_effect("normalise")], [], -30)!);
    const all = audio_effects.map((d) => new_audio_effect(d.kind, d.kind === "gain" ? { db: 3 } : {}));
    cases.push(sound_case("every sound effect in one chain", all, [])!);
    const failures = await run_cases(cases);
    expect(describe_failures(failures)).toBe("");
  }, 600_000);

  it("runs every built-in transition through xfade", async () => {
    const cases: FfmpegCase[] = [];
    for (const t of transitions) {
      const filter = xfade_filter(t.id, 0.5, 0.3);
      if (filter === undefined) continue;
      const label = labels();
      const [a, b] = [label(), label()];
      cases.push({
        name: t.id,
        graph: `testsrc2=s=${W}x${H}:r=25:d=1[${a}];testsrc=s=${W}x${H}:r=25:d=1[${b}];[${a}][${b}]${filter}`,
      });
    }
    expect(cases).toHaveLength(58);
    const failures = await run_cases(cases);
    expect(describe_failures(failures)).toBe("");
  }, 600_000);
});

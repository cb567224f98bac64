/// <reference types="node" />
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  gl_transition_id,
  gl_transitions,
  needs_drawn_frames,
  transition_definition,
  transition_params,
  transitions,
  xfade_filter,
  xfade_name,
} from "../src/index";

describe("transitions catalogue", () => {
  it("holds 58 built-ins, then the 123 collection entries in id order", () => {
    expect(transitions).toHaveLength(181);
    const builtins = transitions.slice(0, 58);
    const collection = transitions.slice(58);
    expect(builtins.every((t) => "xfade" in t.export && t.preview === "xfade:" + xfade_name(t.id))).toBe(true);
    expect(collection.every((t) => needs_drawn_frames(t.id) && t.preview === "gl:" + t.id)).toBe(true);
    expect(collection.map((t) => t.id)).toEqual([...collection.map((t) => t.id)].sort());
    expect(gl_transitions.map((t) => t.id)).toEqual(collection.map((t) => t.id));
    expect(new Set(transitions.map((t) => t.id)).size).toBe(181);
    expect(transitions[0].id).toBe("cross-dissolve");
    expect(transitions[57].id).toBe("pixelate");
  });

  it("counts each category of the collection", () => {
    const count: Record<string, number> = {};
    for (const t of gl_transitions) count[t.category] = (count[t.category] ?? 0) + 1;
    expect(count).toEqual({
      "shapes and patterns": 32,
      "light and colour": 16,
      "motion and 3D": 13,
      "wipe and slide": 27,
      distort: 10,
      zoom: 12,
      blur: 3,
      glitch: 10,
    });
  });

  it.each([
    ["AdvancedMosaic", "gl-advanced-mosaic"],
    ["Drop_Zone_Flicker", "gl-drop-zone-flicker"],
    ["ZoomRigthWipe", "gl-zoom-rigth-wipe"],
    ["burn0", "gl-burn0"],
    ["directional-easing", "gl-directional-easing"],
    ["HSVfade", "gl-hsvfade"],
  ])("names %s %s", (source, id) => {
    expect(gl_transition_id(source)).toBe(id);
  });

  it("maps ids to xfade names and drawn frames", () => {
    expect(xfade_name("cross-dissolve")).toBe("fade");
    expect(xfade_name("wind-left")).toBe("hlwind");
    expect(xfade_name("gl-fade")).toBeUndefined();
    expect(needs_drawn_frames("gl-fade")).toBe(true);
    expect(needs_drawn_frames("cross-dissolve")).toBe(false);
    expect(xfade_name("nothing")).toBeUndefined();
    expect(needs_drawn_frames("nothing")).toBe(false);
    expect(transition_definition("nothing")).toBeUndefined();
    expect(transition_definition("constructor")).toBeUndefined();
    expect(transition_definition("cross-dissolve")?.name).toBe("Cross dissolve");
    expect(transition_definition("gl-fade")?.name).toBe("Fade");
  });

  it("gives thumbnails, authors and licences", () => {
    expect(transition_definition("gl-angular")?.thumbnail).toBe("shapes and patterns:gl-angular");
    expect(transition_definition("cross-dissolve")?.thumbnail).toBe("dissolve:cross-dissolve");
    expect(transition_definition("gl-inverted-page-curl")?.licence).toBe("BSD 3 Clause");
    expect(transition_definition("gl-stereo-viewer")?.licence).toBe("BSD 2 Clause");
    const others = gl_transitions.filter((t) => t.source !== "InvertedPageCurl" && t.source !== "StereoViewer");
    expect(others.every((t) => t.licence === "MIT" && t.author.length > 0)).toBe(true);
    expect(transition_definition("gl-bounce")?.author).toBe("Adrian Purser");
  });

  it("makes controls from the shaders' uniforms", () => {
    const bounce = transition_definition("gl-bounce")!;
    expect(bounce.params).toEqual([
      { key: "shadow_colour", name: "Shadow colour", type: "rgba", size: 4, integer: false, default: [0, 0, 0, 0.6] },
      { key: "shadow_height", name: "Shadow height", type: "number", integer: false, default: 0.075, min: 0, max: 1, step: 0.01 },
      { key: "bounces", name: "Bounces", type: "number", integer: false, default: 3, min: 0, max: 9, step: 0.09 },
    ]);
    const grid = transition_definition("gl-grid-flip")!;
    expect(grid.params.map((p) => [p.key, p.type, p.size, p.integer])).toEqual([
      ["size", "vector", 2, true],
      ["pause", "number", undefined, false],
      ["dividerWidth", "number", undefined, false],
      ["bgcolor", "rgba", 4, false],
      ["randomness", "number", undefined, false],
    ]);
    expect(transition_definition("gl-circleopen")!.params).toEqual([
      { key: "smoothness", name: "Smoothness", type: "number", integer: false, default: 0.3, min: 0, max: 1, step: 0.01 },
      { key: "opening", name: "Opening", type: "boolean", default: true },
    ]);
    const mosaic = transition_definition("gl-mosaic")!.params;
    expect(mosaic.map((p) => [p.key, p.min, p.max, p.step])).toEqual([
      ["endx", 0, 6, 1],
      ["endy", -3, 3, 1],
    ]);
    for (const id of ["gl-fade", "gl-heart", "gl-wipe-down", "gl-wipe-left", "gl-wipe-right", "gl-wipe-up"]) {
      expect(transition_definition(id)!.params).toEqual([]);
    }
    expect(gl_transitions.find((t) => t.id === "gl-grid-flip")!.uniforms).toEqual({
      size: "ivec2",
      pause: "float",
      dividerWidth: "float",
      bgcolor: "vec4",
      randomness: "float",
    });
  });

  it.each([
    ["gl-advanced-mosaic", "pixelSize", "Pixel size", 0, 150, 1.5],
    ["gl-perlin", "seed", "Seed", 0, 39, 0.39],
    ["gl-cross-zoom", "strength", "Strength", 0, 1, 0.01],
    ["gl-box", "rectIn", "Rect in", 0, 3, 1],
    ["gl-box", "location", "Location", 0, 1, 1],
  ])("gives %s's %s a range from its default", (id, key, name, min, max, step) => {
    const p = transition_definition(id)!.params.find((q) => q.key === key)!;
    expect([p.name, p.min, p.max]).toEqual([name, min, max]);
    expect(p.step).toBeCloseTo(step, 12);
  });

  it("mirrors a negative default's range and keeps vectors whole", () => {
    const turn = transition_definition("gl-revolve-left")!.params.find((q) => q.key === "direction")!;
    expect([turn.default, turn.min, turn.max]).toEqual([-1, -3, 3]);
    expect(turn.step).toBeCloseTo(0.06, 12);
    const warp = transition_definition("gl-directionalwarp")!.params[1];
    expect(warp).toEqual({ key: "direction", name: "Direction", type: "vector", size: 2, integer: false, default: [-1, 1] });
  });

  it("fills parameters from defaults and keeps given values as they are", () => {
    expect(transition_params("gl-bounce")).toEqual({ shadow_colour: [0, 0, 0, 0.6], shadow_height: 0.075, bounces: 3 });
    expect(transition_params("gl-bounce", { bounces: 99, other: 1 })).toEqual({
      shadow_colour: [0, 0, 0, 0.6],
      shadow_height: 0.075,
      bounces: 99,
    });
    expect(transition_params("cross-dissolve", { x: 1 })).toEqual({});
    expect(transition_params("nothing", { x: 1 })).toEqual({});
    // A returned default is a copy: changing it leaves the catalogue alone.
    (transition_params("gl-bounce").shadow_colour as number[])[0] = 9;
    expect(transition_params("gl-bounce").shadow_colour).toEqual([0, 0, 0, 0.6]);
  });

  it("writes built-ins as xfade filters", () => {
    expect(xfade_filter("cross-dissolve", 0.5, 2.25)).toBe("xfade=transition=fade:duration=0.5:offset=2.25");
    expect(xfade_filter("cover-left", 1, 0)).toMatch(/^xfade=transition=custom:expr='[^']+':duration=1:offset=0$/);
    expect(xfade_filter("gl-fade", 1, 0)).toBeUndefined();
  });

  it("holds the catalogue made from the gl-transitions package", () => {
    const script = fileURLToPath(new URL("../scripts/gen_gl_transitions.mjs", import.meta.url));
    const run = spawnSync(process.execPath, [script, "--check"], { encoding: "utf8" });
    expect(run.stderr).toBe("");
    expect(run.status).toBe(0);
  }, 30_000);
});

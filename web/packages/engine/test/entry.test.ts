import { describe, expect, it } from "vitest";
import * as engine from "../src/index";
// Every record type of the engine base is exported
// from the entry module under its name (checked by the type checker).
import type {
  Asset,
  Beats,
  Bin,
  Caption,
  CaptionTrack,
  Clip,
  ClipTransition,
  CloudSync,
  ColourAdjust,
  ColourWheel,
  Credit,
  Ease,
  EffectInstance,
  ExportPreset,
  ExportSettings,
  FormatPreset,
  FrameRate,
  Grade,
  HueBand,
  Keyframe,
  Look,
  LookChoice,
  LookRecipe,
  LutRef,
  LutTable,
  Marker,
  Project,
  ProjectSettings,
  Shape,
  Sticker,
  TextContent,
  TextStyle,
  Track,
  Transform,
} from "../src/index";

type Records = [
  Asset,
  Beats,
  Bin,
  Caption,
  CaptionTrack,
  Clip,
  ClipTransition,
  CloudSync,
  ColourAdjust,
  ColourWheel,
  Credit,
  Ease,
  EffectInstance,
  ExportPreset,
  ExportSettings,
  FormatPreset,
  FrameRate,
  Grade,
  HueBand,
  Keyframe,
  Look,
  LookChoice,
  LookRecipe,
  LutRef,
  LutTable,
  Marker,
  Project,
  ProjectSettings,
  Shape,
  Sticker,
  TextContent,
  TextStyle,
  Track,
  Transform,
];
const records: Records | undefined = undefined;

const OPERATIONS = [
  // project document
  "make_id",
  "new_project",
  "make_clip",
  "make_track",
  "default_transform",
  "default_colour_adjust",
  "default_text_style",
  "main_track",
  "find_clip",
  "clips_at",
  "source_time_at",
  "project_duration",
  "change_project_format",
  // project text
  "parse_project",
  "migrate_project",
  "serialize_project",
  "normalise_frame_rate",
  // time and timecode
  "fps_value",
  "frame_duration",
  "seconds_to_frames",
  "frames_to_seconds",
  "snap_to_frame",
  "drop_frame_count",
  "timecode_base",
  "format_timecode",
  "parse_timecode",
  "format_short_duration",
  // colour grade
  "default_grade",
  "wheel_from_pick",
  "grade_table",
  "grade_lattice",
  "grade_key",
  "sanitize_grade",
  "grade_needs_table",
  "hsl_active",
  "grade_needs_lattice",
  "luma",
  "rgb_to_hsl",
  "hsl_to_rgb",
  "tone_curve",
  "primary_transfer",
  "hue_band_weights",
  "apply_hsl",
  // LUT files
  "parse_cube_lut",
  "write_cube_lut",
  "sample_lut",
  "build_lattice",
  // presets
  "export_preset",
  "export_settings_for",
  "export_warnings",
  "length_words",
  // looks
  "look_function",
  "look_lattice",
] as const;

const TABLES = ["export_presets", "format_presets", "looks", "hue_bands"] as const;
const ERRORS = ["ProjectError", "LutError", "ExportError"] as const;

describe("the engine's entry module", () => {
  it.each(OPERATIONS)("exports the operation %s", (name) => {
    expect(typeof (engine as Record<string, unknown>)[name]).toBe("function");
  });

  it.each(TABLES)("exports the table %s", (name) => {
    expect(Array.isArray((engine as Record<string, unknown>)[name])).toBe(true);
  });

  it.each(ERRORS)("exports the error class %s whose name is its own", (name) => {
    const E = (engine as unknown as Record<string, new (m: string) => Error>)[name];
    const e = new E("A sentence.");
    expect(e).toBeInstanceOf(Error);
    expect(e.name).toBe(name);
    expect(e.message).toBe("A sentence.");
  });

  it("exports the record types", () => {
    expect(records).toBeUndefined();
  });
});

import { describe, expect, it } from "vitest";
import * as engine from "../src/index";
// The edit records are exported from the entry module under their names (checked by the type checker).
import type {
  ClipSourceOptions,
  ColourLabel,
  EditHistoryOptions,
  FollowEntry,
  HistoryStep,
  PathCommand,
  ShapeKind,
  StickerMotion,
  StickerSet,
  TimelineBeat,
  TimelineEdit,
  TransformAt,
} from "../src/index";

type Records = [
  ClipSourceOptions,
  ColourLabel,
  EditHistoryOptions,
  FollowEntry,
  HistoryStep,
  PathCommand,
  ShapeKind,
  StickerMotion,
  StickerSet,
  TimelineBeat,
  TimelineEdit,
  TransformAt,
];
const records: Records | undefined = undefined;

const OPERATIONS = [
  // edit runners, lookups and building blocks
  "edit_timeline",
  "edit_document",
  "normalise_main_track",
  "extract_range",
  "clip_or_throw",
  "track_or_throw",
  "check_unlocked",
  "main_track_or_throw",
  "asset_or_throw",
  "media_room",
  "floor_to_frames",
  "trim_head",
  "set_clip_duration",
  "split_at",
  "fix_still_range",
  "clear_range",
  "main_index_at",
  "main_length",
  "pick_free_track",
  "insert_new_track",
  "insert_sorted",
  "shift_from",
  "neighbours",
  "follow_target",
  "with_followers",
  // adding media and placing clips
  "add_assets",
  "update_asset",
  "clip_for_asset",
  "append_clip",
  "insert_clip",
  "overwrite_clip",
  "connect_clip",
  "add_text",
  "add_colour",
  "add_shape",
  "add_sticker",
  "add_adjustment",
  // cutting, trimming and freeze frames
  "split_clips",
  "trim_start",
  "trim_end",
  "trim_at",
  "roll_edit",
  "slip_clip",
  "slide_clip",
  "freeze_frame",
  // moving, deleting, duplicating and changing clips
  "move_clips",
  "delete_clips",
  "duplicate_clips",
  "close_gaps",
  "check_clip_patch",
  "update_clip",
  "refit_to_media",
  "set_speed",
  "set_reverse",
  "detach_audio",
  // keyframes
  "apply_ease",
  "interpolate_lane",
  "keyframed_value",
  "transform_at",
  "colour_adjust_at",
  "insert_keyframe",
  "slice_keyframes",
  "scale_keyframes",
  "set_keyframe",
  "remove_keyframe",
  // tracks, markers, snapping, beats and mixing
  "add_track",
  "remove_track",
  "set_track_props",
  "add_marker",
  "update_marker",
  "remove_marker",
  "snap_points",
  "snap_time",
  "timeline_beats",
  "cut_to_beat",
  "is_audible",
  "pan_gains",
  // captions and subtitle files
  "add_caption_track",
  "update_caption_track",
  "remove_caption_track",
  "update_caption",
  "remove_caption",
  "read_subtitles",
  "read_srt",
  "read_vtt",
  "write_srt",
  "write_vtt",
  "format_subtitle_time",
  // bins and labels
  "project_bins",
  "bin_with_descendants",
  "bin_path",
  "add_bin",
  "rename_bin",
  "remove_bin",
  "move_to_bin",
  "set_asset_label",
  // shapes and stickers
  "default_shape",
  "shape_path",
  "shape_svg_path",
  "sticker_url",
  "sticker_is_animated",
  "sticker_motion",
  // clip classes
  "is_gap",
  "is_timed_media",
  "is_visible_clip",
  "has_sound",
  "is_graphic",
] as const;

const TABLES = ["shape_kinds", "sticker_sets", "sticker_animations", "colour_labels", "keyframe_lanes"] as const;

describe("the entry module's edits", () => {
  it.each(OPERATIONS)("exports the operation %s", (name) => {
    expect(typeof (engine as Record<string, unknown>)[name]).toBe("function");
  });

  it.each(TABLES)("exports the table %s", (name) => {
    expect(Array.isArray((engine as Record<string, unknown>)[name])).toBe(true);
  });

  it("exports EditError, whose name is its own, and EditHistory", () => {
    const e = new engine.EditError("A sentence.");
    expect([e instanceof Error, e.name, e.message]).toEqual([true, "EditError", "A sentence."]);
    expect(typeof engine.EditHistory).toBe("function");
    expect(records).toBeUndefined();
  });
});

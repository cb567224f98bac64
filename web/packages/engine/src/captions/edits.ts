// Document edits on caption tracks and their captions.
import { EditError } from "../errors";
import { edit_parts } from "../edit/timeline";
import { make_id } from "../project/ids";
import { default_text_style } from "../project/make";
import type { Caption, CaptionTrack, Project } from "../project/types";
import { deep_copy, set_own, type JsonObject } from "../util/json";

export interface AddCaptionTrackOptions {
  /** "Captions" when not given. */
  name?: string;
  /** "en" when not given. */
  language?: string;
  captions?: readonly Caption[];
  id?: string;
}

/** The members of a caption track that `update_caption_track` changes. */
export type CaptionTrackPatch = Partial<Pick<CaptionTrack, "name" | "language" | "burnIn" | "style" | "position">>;

/** The members of a caption that `update_caption` changes. */
export type CaptionPatch = Partial<Pick<Caption, "start" | "end" | "text">>;

const TRACK_PATCH = ["name", "language", "burnIn", "style", "position"] as const;
const CAPTION_PATCH = ["start", "end", "text"] as const;

function by_start(a: Caption, b: Caption): number {
  return a.start - b.start;
}

function caption_track_or_throw(project: Project, trackId: string): CaptionTrack {
  const track = project.captions.find((t) => t.id === trackId);
  if (!track) throw new EditError("That caption track is not there any more.");
  return track;
}

/** Changes one caption track of a copy of the project's caption list. */
function edit_caption_track(project: Project, trackId: string, change: (track: CaptionTrack) => void): Project {
  const old = caption_track_or_throw(project, trackId);
  return edit_parts(project, [], (copy) => {
    copy.captions = project.captions.map((t) => {
      if (t !== old) return t;
      const track = deep_copy(t);
      change(track);
      return track;
    });
  });
}

/** Appends a caption track with the default style, holding copies of the captions sorted by start. */
export function add_caption_track(project: Project, options: AddCaptionTrackOptions = {}): Project {
  return edit_parts(project, [], (copy) => {
    const track: CaptionTrack = {
      id: options.id ?? make_id("captions"),
      name: options.name ?? "Captions",
      language: options.language ?? "en",
      burnIn: false,
      style: default_text_style(),
      position: 0.85,
      captions: deep_copy([...(options.captions ?? [])]).sort(by_start),
    };
    copy.captions = [...project.captions, track];
  });
}

/** Sets the patch's members (name, language, burn-in, style, position) on the caption track. */
export function update_caption_track(project: Project, trackId: string, patch: CaptionTrackPatch): Project {
  const given = patch as JsonObject;
  return edit_caption_track(project, trackId, (track) => {
    for (const key of TRACK_PATCH) {
      if (key in given && given[key] !== undefined) set_own(track as unknown as JsonObject, key, deep_copy(given[key]));
    }
  });
}

/** Removes a caption track. */
export function remove_caption_track(project: Project, trackId: string): Project {
  caption_track_or_throw(project, trackId);
  return edit_parts(project, [], (copy) => {
    copy.captions = project.captions.filter((t) => t.id !== trackId);
  });
}

/** Changes one caption; it must still end after it starts, and not start before 0. */
export function update_caption(project: Project, trackId: string, captionId: string, patch: CaptionPatch): Project {
  const track = caption_track_or_throw(project, trackId);
  const old = track.captions.find((c) => c.id === captionId);
  if (!old) throw new EditError("That caption is not there any more.");
  const next = { ...old } as unknown as JsonObject;
  for (const key of CAPTION_PATCH) if (patch[key] !== undefined) set_own(next, key, patch[key]);
  const caption = next as unknown as Caption;
  if (!(typeof caption.start === "number" && typeof caption.end === "number" && caption.end > caption.start && caption.start >= 0)) {
    throw new EditError("A caption must end after it starts.");
  }
  return edit_caption_track(project, trackId, (t) => {
    t.captions = t.captions.map((c) => (c.id === captionId ? caption : c)).sort(by_start);
  });
}

/** Removes one caption. */
export function remove_caption(project: Project, trackId: string, captionId: string): Project {
  const track = caption_track_or_throw(project, trackId);
  if (!track.captions.some((c) => c.id === captionId)) throw new EditError("That caption is not there any more.");
  return edit_caption_track(project, trackId, (t) => {
    t.captions = t.captions.filter((c) => c.id !== captionId);
  });
}

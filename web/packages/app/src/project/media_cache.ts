// The page's one store of filmstrips, peaks and posters, fed by the native commands; the media
// browser and the timeline read it and ask for what they show.
import { useSyncExternalStore } from "react";
import { MediaCache, type MediaCacheState } from "@fennlow/preview";
import { backend } from "../backend/backend";
import { errorMessage } from "../backend/errors";
import { isolate } from "../kit/bidi";
import { toast } from "../kit/toast";
import { prefsStore } from "../prefs/prefs";
import { useEditor } from "./session";

export const mediaCache = new MediaCache({
  filmstrip: (path, count, height) => backend.filmstrip(path, count, height),
  waveform: (path, perSecond) => backend.waveform(path, perSecond),
  posterFrame: (path, kind, height, pixels) => backend.posterFrame(path, kind, height, pixels),
  fileSrc: (path) => backend.fileSrc(path),
  // Its clips stay without pictures: the user is told why, as with the other media failures.
  filmstripFailed: (asset, error) =>
    toast(`Fennlow couldn’t draw the frames of ${isolate(asset.name)}. ${errorMessage(error)}`, { tone: "error" }),
  prefs: () => {
    const p = prefsStore.getState();
    return { parallelJobs: p.parallelJobs, thumbDetail: p.thumbDetail === "low" ? "low" : "standard" };
  },
});

/** A part of the media caches, re-rendering when it changes. */
export function useMediaCache<T>(select: (state: MediaCacheState) => T): T {
  return useSyncExternalStore(
    (listener) => mediaCache.store.subscribe(listener),
    () => select(mediaCache.state),
  );
}

// Filmstrips and peaks of another project's media are not kept once a project opens or closes.
let shownProject: string | null = null;
useEditor.subscribe((s) => {
  const id = s.project?.id ?? null;
  if (id === shownProject) return;
  shownProject = id;
  mediaCache.pruneMedia(new Set((s.project?.assets ?? []).map((a) => a.id)));
});

// The playhead for views: the playback clock moves it every frame without a store update, so a
// view that shows the time follows the playhead signal instead of the store.
import { useSyncExternalStore } from "react";
import { playheadSignal } from "./store";

const subscribe = (listener: () => void) => playheadSignal.subscribe(listener);

/** The playhead through `map` (the time snapped to frames, say); re-renders only when that changes. */
export function usePlayhead(map: (t: number) => number = (t) => t): number {
  return useSyncExternalStore(subscribe, () => map(playheadSignal.get()));
}

// The transport of the editor: one playback clock over the editor store. The action registry,
// the keys and the title-bar transport call these; the viewer sets the clock's hooks.
import { PlaybackClock, type TransportState } from "@fennlow/preview";
import { prefsStore } from "../prefs/prefs";
import { seek as seekTo, setPlayheadFast, useEditor } from "../project/session";

export const clock = new PlaybackClock({
  get: (): TransportState => useEditor.getState(),
  set: (patch) => useEditor.setState(patch),
  setPlayheadFast,
  loop: () => prefsStore.getState().loopPlayback === true,
});

/** The "starting" indicator's store. */
export const startingStore = clock.starting;

export const play = (rate = 1) => clock.play(rate);
export const pause = () => clock.pause();
export const togglePlay = () => clock.togglePlay();

/** J, K and L: backward, stop, forward; pressing again doubles the speed up to 8×. */
export const shuttle = (direction: -1 | 0 | 1) => clock.shuttle(direction);

/** Steps by whole frames from the playhead; stepping pauses first. */
export const stepFrames = (frames: number) => clock.step(frames);

/** Moves the playhead (pausing first when playing). */
export function seek(t: number): void {
  if (useEditor.getState().playing) clock.pause();
  seekTo(t);
}

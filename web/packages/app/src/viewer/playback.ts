// The transport of the editor: one playback clock over the editor store. The action registry,
// the keys and the title-bar transport call these; the viewer sets the clock's hooks.
import { frame_duration, project_duration, snap_to_frame } from "@fennlow/engine";
import { PlaybackClock, type TransportState } from "@fennlow/preview";
import { prefsStore, set_pref } from "../prefs/prefs";
import { seek as seekTo, setPlayheadFast, useEditor } from "../editor/store";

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

export const goToStart = () => seek(0);

export function goToEnd(): void {
  const project = useEditor.getState().project;
  if (project) seek(project_duration(project));
}

function frameTime(t: number): number {
  const project = useEditor.getState().project;
  return project ? snap_to_frame(t, project.settings.fps) : t;
}

/** Marks the playback range's start at the playhead (or at t); an out point before it is cleared. */
export function setInPoint(t: number | null = useEditor.getState().playhead): void {
  const inPoint = t === null ? null : frameTime(t);
  const { outPoint } = useEditor.getState();
  useEditor.setState({ inPoint, outPoint: inPoint !== null && outPoint !== null && outPoint <= inPoint ? null : outPoint });
}

/** Marks the playback range's end at the playhead (or at t); an in point after it is cleared. */
export function setOutPoint(t: number | null = useEditor.getState().playhead): void {
  const outPoint = t === null ? null : frameTime(t);
  const { inPoint } = useEditor.getState();
  useEditor.setState({ outPoint, inPoint: outPoint !== null && inPoint !== null && inPoint >= outPoint ? null : inPoint });
}

export const clearRange = () => useEditor.setState({ inPoint: null, outPoint: null });

/** Whether reaching the end starts again from the range's start. */
export const setLoop = (on: boolean) => set_pref("loopPlayback", on);

/** One frame's length of the open project. */
export function frameLength(): number {
  const project = useEditor.getState().project;
  return project ? frame_duration(project.settings.fps) : 1 / 30;
}

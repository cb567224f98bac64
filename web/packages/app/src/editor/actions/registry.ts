// Every editor action in one ordered list: the keyboard handler, the native menu, the command
// palette and the tooltips read it, so one id behaves the same everywhere. The order decides
// which action wins when two share a key.
import {
  add_adjustment,
  add_track,
  append_clip,
  connect_clip,
  default_colour_adjust,
  find_clip,
  frame_duration,
  insert_clip,
  project_duration,
  remove_marker,
  type Clip,
  type Project,
} from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { isMac } from "../../kit/controls";
import { screenBuilt, useScreen, type ScreenId } from "../../kit/screen";
import { toast } from "../../kit/toast";
import { prefsStore, set_pref } from "../../prefs/prefs";
import { themeStore } from "../../prefs/theme";
import { closeToHome, openProjectFile, saveBeforeLeaving, saveCurrentProject } from "../../project/driver";
import {
  addMarkerAtPlayhead,
  addShape,
  addText,
  copyClips,
  cutClips,
  deleteSelection,
  detachSelectionAudio,
  duckMusicUnderSpeech,
  duplicateSelection,
  freezeFrame,
  pasteAttributes,
  pasteClips,
  setSelectionReverse,
  setSelectionSpeed,
  setSelectionTransition,
  splitAtPlayhead,
  trimToPlayhead,
  updateSelectedClips,
} from "../commands";
import { addCaptionsFromFile, importCaptionFile } from "../captions/captions";
import { LAYOUT_PRESETS, PANELS, isPanelShown, togglePanel, type LayoutPresetId, type PanelId } from "../layout/dock";
import { layoutStore } from "../layout/store";
import { openSheet } from "../sheets";
import { markSource, placeSource, sourceShown } from "../source";
import { addTask, finishTask } from "../../kit/tasks";
import { applyEdit, currentProject, redo, setWorkspace, undo, useEditor, zoomToFit, type Tool } from "../store";
import { isFullscreen, setFullscreen } from "../../viewer/fullscreen";
import { seek, shuttle, stepFrames, togglePlay } from "../../viewer/playback";
import {
  assignKey,
  controlOwnsKey,
  detectPreset,
  isTextEntry,
  KEY_PRESETS,
  keyLabel,
  keyString,
  presetOverrides,
  type KeyMap,
} from "./keys";
import { markRun, ranWithin } from "./marks";

export type ActionGroup =
  "File" | "Edit" | "Clip" | "Playback" | "Marks" | "Timeline" | "Sequence" | "Tools" | "View" | "Window" | "Add" | "Graphics" | "Help";

export interface Action {
  id: string;
  label: string;
  group: ActionGroup;
  icon?: string;
  keys: readonly string[];
  global?: boolean;
  /** Works before anyone signs in: the sign-in gate's menu offers it. */
  beforeSignIn?: boolean;
  run: () => unknown;
  when?: () => boolean;
  checked?: () => boolean;
}

const HELP_PATHS = { guide: "/help", report: "/contact" } as const;

const state = () => useEditor.getState();
const hasSelection = () => state().selection.length > 0;
const isFull = () => state().workspace === "dadurid";
const failed = (error: unknown) => toast(errorMessage(error), { tone: "error" });

function goTo(screen: ScreenId, section?: string): void {
  if (!screenBuilt(screen)) {
    toast("That part of Fennlow is not in this version.");
    return;
  }
  useScreen.getState().go(screen, section);
}

function firstSelected(project: Project | null = currentProject()): Clip | undefined {
  if (!project) return undefined;
  for (const id of state().selection) {
    const found = find_clip(project, id);
    if (found) return found.clip;
  }
  return undefined;
}

/** The distinct clip edges, sorted. */
export function editPoints(project: Project): number[] {
  const points = new Set<number>();
  for (const track of project.tracks)
    for (const clip of track.clips) {
      points.add(clip.start);
      points.add(clip.start + clip.duration);
    }
  return [...points].sort((a, b) => a - b);
}

function goToEdit(direction: 1 | -1): void {
  const project = state().project;
  if (!project) return;
  const t = state().playhead;
  const points = editPoints(project);
  const next =
    direction > 0
      ? (points.find((p) => p > t + 0.000001) ?? project_duration(project))
      : ([...points].reverse().find((p) => p < t - 0.000001) ?? 0);
  seek(next);
}

/** The first marker within a frame (at 30 fps) of the playhead. */
export function markerAtPlayhead(project: Project, t: number) {
  return project.markers.find((m) => Math.abs(m.t - t) <= 1 / 30 + 0.000001);
}

function goToMarker(direction: 1 | -1): void {
  const project = state().project;
  if (!project) return;
  const t = state().playhead;
  const sorted = [...project.markers].sort((a, b) => a.t - b.t);
  const found = direction > 0 ? sorted.find((m) => m.t > t + 0.001) : [...sorted].reverse().find((m) => m.t < t - 0.001);
  if (found) seek(found.t);
}

function zoomBy(factor: number): void {
  useEditor.setState({ zoom: Math.min(800, Math.max(2, state().zoom * factor)) });
}

function timelineWidth(): number {
  if (typeof document === "undefined") return 1100;
  const lanes = document.querySelector<HTMLElement>("[data-timeline-lanes]");
  return lanes && lanes.clientWidth > 0 ? lanes.clientWidth : 1100;
}

function toggle(field: "snapping" | "linking" | "keyframeLanes" | "scopes" | "safeArea" | "grid"): void {
  useEditor.setState({ [field]: !state()[field] } as Partial<ReturnType<typeof state>>);
}

function setTool(tool: Tool): void {
  useEditor.setState({ tool });
}

/** The media picked in the browser, or a toast that says to pick some. */
function pickedAsset(): string | null {
  const id = state().browserAsset;
  if (id && currentProject()?.assets.some((a) => a.id === id)) return id;
  toast("Pick media in the browser first.");
  return null;
}

function placePicked(how: "connect" | "insert" | "append"): void {
  const assetId = pickedAsset();
  if (!assetId) return;
  const at = state().playhead;
  const still = prefsStore.getState().stillSeconds;
  if (how === "insert") applyEdit((p) => insert_clip(p, { assetId, at, still }), "Insert");
  else if (how === "connect") applyEdit((p) => connect_clip(p, { assetId, at, still }), "Connect");
  else applyEdit((p) => append_clip(p, assetId, { still }), "Add to the end");
}

async function openProjectFromDialog(): Promise<void> {
  try {
    const path = await backend.pickProject();
    if (!path) return;
    if (await saveBeforeLeaving()) await openProjectFile(path);
  } catch (error) {
    failed(error);
  }
}

/** Media chosen in the file dialog, added to the project's media as it is read. */
async function importMedia(): Promise<void> {
  const { pickAndImport } = await import("../../project/importing");
  await pickAndImport();
}

async function openSite(which: keyof typeof HELP_PATHS): Promise<void> {
  try {
    const base = (await backend.siteUrl()).replace(/\/+$/, "");
    await backend.openUrl(base + HELP_PATHS[which]);
  } catch (error) {
    failed(error);
  }
}

function selectAll(): void {
  const project = state().project;
  if (!project) return;
  const ids = project.tracks.filter((t) => !t.locked).flatMap((t) => t.clips.map((c) => c.id));
  useEditor.setState({ selection: ids });
}

function resetColour(): void {
  updateSelectedClips(() => ({ colourAdjust: default_colour_adjust(), grade: undefined }), "Reset colour");
}

function resetTransform(): void {
  updateSelectedClips((clip) => {
    const keyframes = { ...clip.keyframes };
    for (const lane of ["x", "y", "scale", "rotation", "opacity"]) delete keyframes[lane];
    return { transform: { ...clip.transform, x: 0, y: 0, scale: 1, rotation: 0, opacity: 1 }, keyframes };
  }, "Reset position and size");
}

function fadeInOut(): void {
  updateSelectedClips((clip) => {
    const fade = Math.min(0.5, clip.duration / 4);
    return { fadeIn: fade, fadeOut: fade };
  }, "Fade sound in and out");
}

function changeSpeed(next: (speed: number) => number): void {
  const clip = firstSelected();
  if (clip) setSelectionSpeed(next(clip.speed));
}

function setIn(): void {
  const t = state().playhead;
  const out = state().outPoint;
  useEditor.setState({ inPoint: t, outPoint: out !== null && out <= t ? null : out });
}

function setOut(): void {
  const t = state().playhead;
  const inPoint = state().inPoint;
  useEditor.setState({ outPoint: t, inPoint: inPoint !== null && inPoint >= t ? null : inPoint });
}

function markSelection(): void {
  const project = currentProject();
  if (!project) return;
  const clips = state()
    .selection.map((id) => find_clip(project, id)?.clip)
    .filter((c): c is Clip => c !== undefined);
  if (clips.length === 0) return;
  useEditor.setState({
    inPoint: Math.min(...clips.map((c) => c.start)),
    outPoint: Math.max(...clips.map((c) => c.start + c.duration)),
  });
}

function fullWorkspace(): void {
  if (!isFull()) setWorkspace("dadurid");
}

function choosePreset(id: LayoutPresetId): void {
  fullWorkspace();
  layoutStore.selectPreset(id);
}

function togglePanelAction(panel: PanelId): void {
  fullWorkspace();
  layoutStore.updateLayout((layout) => togglePanel(layout, panel));
}

function easyTool(tool: string): void {
  if (isFull()) setWorkspace("darazav");
  useEditor.setState({ dockTool: tool });
}

const a = (
  id: string,
  label: string,
  group: ActionGroup,
  keys: readonly string[],
  run: Action["run"],
  more: Partial<Omit<Action, "id" | "label" | "group" | "keys" | "run">> = {},
): Action => ({ id, label, group, keys, run, ...more });

const sel = { when: hasSelection };
const full = { when: isFull };

const PANEL_ACTIONS: Action[] = PANELS.map((p) =>
  a(`window.${p.id}`, p.title, "Window", [], () => togglePanelAction(p.id), {
    checked: () => isFull() && isPanelShown(layoutStore.currentLayout(), p.id),
  }),
);

const PRESET_ACTIONS: Action[] = LAYOUT_PRESETS.map((p, i) =>
  a(`window.preset.${p.id}`, `${p.label} workspace`, "Window", [`alt+shift+${i + 1}`], () => choosePreset(p.id), {
    checked: () => isFull() && layoutStore.store.getState().preset === p.id,
  }),
);

export const ACTIONS: readonly Action[] = Object.freeze([
  a("file.new", "New project", "File", ["mod+n"], closeToHome, { global: true }),
  a("file.open", "Open project", "File", ["mod+o"], openProjectFromDialog, { global: true }),
  a("file.close", "Close project", "File", ["mod+w"], closeToHome),
  a("file.save", "Save", "File", ["mod+s"], () => saveCurrentProject()),
  a("file.saveAs", "Save as", "File", ["mod+shift+s"], () => saveCurrentProject({ as: true })),
  a("file.export", "Export", "File", ["mod+e"], () => useEditor.setState({ exportOpen: true })),
  a("file.share", "Share", "File", [], () => useEditor.setState({ shareOpen: true })),
  a("app.posts", "Posts and insights", "File", [], () => goTo("posts"), { global: true }),
  a("file.import", "Import media", "File", ["mod+i"], importMedia),
  a("file.importCaptions", "Import captions", "File", [], () => importCaptionFile()),
  a("file.media", "Media management", "File", [], () => openSheet("media")),
  a("file.home", "Go to projects", "File", [], closeToHome),
  a("app.convert", "Convert files", "File", [], () => goTo("convert")),
  a("app.settings", "Settings", "File", ["mod+,"], () => goTo("settings"), { global: true }),
  a("app.shortcuts", "Keyboard shortcuts", "Help", ["mod+alt+k"], () => goTo("settings", "shortcuts"), { global: true }),
  a("help.guide", "Fennlow help", "Help", [], () => openSite("guide"), { global: true, beforeSignIn: true }),
  a("help.report", "Report a problem", "Help", [], () => openSite("report"), { global: true, beforeSignIn: true }),
  a("app.palette", "Command palette", "View", ["mod+k"], () => useEditor.setState({ paletteOpen: !state().paletteOpen })),
  a("edit.undo", "Undo", "Edit", ["mod+z"], undo),
  a("edit.redo", "Redo", "Edit", ["mod+shift+z", "mod+y"], redo),
  a("edit.cut", "Cut", "Edit", ["mod+x"], cutClips, sel),
  a("edit.copy", "Copy", "Edit", ["mod+c"], () => void copyClips(), sel),
  a("edit.paste", "Paste", "Edit", ["mod+v"], pasteClips),
  a("edit.pasteAttributes", "Paste attributes", "Edit", ["mod+alt+v"], () => pasteAttributes(), sel),
  a("edit.split", "Split at playhead", "Clip", ["mod+b"], splitAtPlayhead),
  a("edit.duplicate", "Duplicate", "Edit", ["mod+d"], duplicateSelection, sel),
  a("edit.delete", "Delete", "Edit", ["backspace", "delete"], () => deleteSelection(false), sel),
  a("edit.rippleDelete", "Ripple delete", "Edit", ["shift+backspace", "shift+delete"], () => deleteSelection(true), sel),
  a("edit.selectAll", "Select all", "Edit", ["mod+a"], selectAll),
  // In full screen, Escape first leaves it.
  a("edit.deselect", "Deselect", "Edit", ["escape"], () =>
    isFullscreen() ? setFullscreen(false) : useEditor.setState({ selection: [], tool: "select", paletteOpen: false }),
  ),
  a("edit.trimStart", "Trim start to playhead", "Clip", ["alt+["], () => trimToPlayhead("start")),
  a("edit.trimEnd", "Trim end to playhead", "Clip", ["alt+]"], () => trimToPlayhead("end")),
  a("edit.freeze", "Freeze frame", "Clip", ["alt+f"], freezeFrame, sel),
  a("edit.detachAudio", "Detach audio", "Clip", ["mod+shift+d"], detachSelectionAudio, sel),
  a("edit.reverse", "Reverse clip", "Clip", [], () => setSelectionReverse(!(firstSelected()?.reverse ?? false)), sel),
  a("edit.dissolve", "Add cross dissolve", "Clip", ["mod+t"], () => setSelectionTransition("cross-dissolve"), sel),
  a("clip.speedUp", "Speed up", "Clip", [], () => changeSpeed((s) => Math.min(16, s * 2)), sel),
  a("clip.slowDown", "Slow down", "Clip", [], () => changeSpeed((s) => Math.max(0.1, s / 2)), sel),
  a("clip.normalSpeed", "Normal speed", "Clip", [], () => setSelectionSpeed(1), sel),
  a("clip.resetColour", "Reset colour", "Clip", [], resetColour, sel),
  a("clip.resetTransform", "Reset position and size", "Clip", [], resetTransform, sel),
  a("clip.fadeInOut", "Fade sound in and out", "Clip", [], fadeInOut, sel),
  a("play.toggle", "Play or pause", "Playback", ["space"], () => togglePlay()),
  a("play.back", "Play backwards", "Playback", ["j"], () => shuttle(-1)),
  a("play.stop", "Stop", "Playback", ["k"], () => shuttle(0)),
  a("play.forward", "Play forwards", "Playback", ["l"], () => shuttle(1)),
  a("play.frameBack", "Back one frame", "Playback", ["arrowleft"], () => stepFrames(-1)),
  a("play.frameForward", "Forward one frame", "Playback", ["arrowright"], () => stepFrames(1)),
  a("play.tenBack", "Back ten frames", "Playback", ["shift+arrowleft"], () => stepFrames(-10)),
  a("play.tenForward", "Forward ten frames", "Playback", ["shift+arrowright"], () => stepFrames(10)),
  a("play.prevEdit", "Previous edit", "Playback", ["arrowup"], () => goToEdit(-1)),
  a("play.nextEdit", "Next edit", "Playback", ["arrowdown"], () => goToEdit(1)),
  a("play.start", "Go to start", "Playback", ["home"], () => seek(0)),
  a("play.end", "Go to end", "Playback", ["end"], () => {
    const project = state().project;
    if (project) seek(project_duration(project));
  }),
  // With the source monitor shown, marks and placing act on its range, as its buttons do.
  a("mark.in", "Mark in", "Marks", ["i"], () => (sourceShown() ? markSource("in") : setIn())),
  a("mark.out", "Mark out", "Marks", ["o"], () => (sourceShown() ? markSource("out") : setOut())),
  a("mark.clear", "Clear in and out", "Marks", ["alt+x"], () => useEditor.setState({ inPoint: null, outPoint: null })),
  a("mark.goIn", "Go to in", "Marks", ["shift+i"], () => seek(state().inPoint ?? 0), { when: () => state().inPoint !== null }),
  a("mark.goOut", "Go to out", "Marks", ["shift+o"], () => seek(state().outPoint ?? 0), { when: () => state().outPoint !== null }),
  a("mark.selection", "Mark the selection", "Marks", ["x"], markSelection, sel),
  a("mark.marker", "Add marker", "Marks", ["m"], addMarkerAtPlayhead),
  a("mark.next", "Next marker", "Marks", ["shift+m"], () => goToMarker(1), { when: () => (state().project?.markers.length ?? 0) > 0 }),
  a("mark.prev", "Previous marker", "Marks", ["mod+shift+m"], () => goToMarker(-1), {
    when: () => (state().project?.markers.length ?? 0) > 0,
  }),
  a(
    "mark.delete",
    "Delete marker at playhead",
    "Marks",
    ["alt+m"],
    () => {
      const project = state().project;
      const marker = project && markerAtPlayhead(project, state().playhead);
      if (marker) applyEdit((p) => remove_marker(p, marker.id), "Delete marker");
    },
    { when: () => !!state().project && markerAtPlayhead(state().project!, state().playhead) !== undefined },
  ),
  a(
    "mark.clearAll",
    "Clear all markers",
    "Marks",
    [],
    () => applyEdit((p) => (p.markers.length === 0 ? p : { ...p, markers: [] }), "Clear markers"),
    { when: () => (state().project?.markers.length ?? 0) > 0 },
  ),
  a("tl.connect", "Connect picked media at playhead", "Timeline", ["q"], () => placePicked("connect")),
  a("tl.insert", "Insert picked media at playhead", "Timeline", ["w"], () =>
    sourceShown() ? placeSource("insert") : placePicked("insert"),
  ),
  a("tl.append", "Add picked media to the end", "Timeline", ["e"], () => (sourceShown() ? placeSource("append") : placePicked("append"))),
  a("tl.snapping", "Snapping", "Timeline", ["n"], () => toggle("snapping"), { checked: () => state().snapping }),
  a("tl.linking", "Linked selection", "Timeline", ["mod+l"], () => toggle("linking"), { checked: () => state().linking }),
  a("seq.settings", "Sequence settings", "Sequence", [], () => openSheet("sequence")),
  a("seq.addVideo", "Add video track", "Sequence", [], () => applyEdit((p) => add_track(p, "video"), "Add video track")),
  a("seq.addAudio", "Add audio track", "Sequence", [], () => applyEdit((p) => add_track(p, "audio", { above: false }), "Add audio track")),
  a("seq.reframe", "Auto reframe", "Sequence", [], () => openSheet("reframe")),
  a("seq.duck", "Duck music under speech", "Sequence", [], () => duckMusicUnderSpeech()),
  a("tl.zoomIn", "Zoom in", "Timeline", ["=", "+", "mod+=", "mod++"], () => zoomBy(1.4)),
  a("tl.zoomOut", "Zoom out", "Timeline", ["-", "_", "mod+-"], () => zoomBy(1 / 1.4)),
  a("tl.fit", "Zoom to fit", "Timeline", ["shift+z"], () => zoomToFit(timelineWidth())),
  a("tl.keyframes", "Keyframe lanes", "Timeline", [], () => toggle("keyframeLanes"), {
    when: isFull,
    checked: () => state().keyframeLanes,
  }),
  a("tool.select", "Select tool", "Tools", ["a", "v"], () => setTool("select")),
  a("tool.trackSelect", "Track select tool", "Tools", ["shift+a"], () => setTool("track-select"), full),
  a("tool.ripple", "Ripple trim tool", "Tools", ["t"], () => setTool("ripple"), full),
  a("tool.roll", "Roll tool", "Tools", ["r"], () => setTool("roll"), full),
  a("tool.slip", "Slip tool", "Tools", ["y"], () => setTool("slip"), full),
  a("tool.slide", "Slide tool", "Tools", ["u"], () => setTool("slide"), full),
  a("tool.blade", "Blade tool", "Tools", ["b"], () => setTool("blade"), full),
  a("tool.hand", "Hand tool", "Tools", ["h"], () => setTool("hand"), full),
  a("tool.zoom", "Zoom tool", "Tools", ["z"], () => setTool("zoom"), full),
  a("view.workspace", "Switch workspace", "View", ["tab"], () => setWorkspace(isFull() ? "darazav" : "dadurid")),
  a("view.darazav", "Darazav workspace", "View", ["mod+1"], () => setWorkspace("darazav"), {
    checked: () => state().workspace === "darazav",
  }),
  a("view.dadurid", "Dadurid workspace", "View", ["mod+2"], () => setWorkspace("dadurid"), { checked: isFull }),
  a("view.scopes", "Luma overlay in the viewer", "View", ["mod+7"], () => toggle("scopes"), { checked: () => state().scopes }),
  a("view.safe", "Safe areas", "View", ["'"], () => toggle("safeArea"), { checked: () => state().safeArea }),
  a("view.grid", "Grid", "View", [], () => toggle("grid"), { checked: () => state().grid }),
  a(
    "view.source",
    "Source monitor",
    "View",
    ["shift+1"],
    () => {
      fullWorkspace();
      useEditor.setState({ monitor: "source" });
    },
    { checked: () => isFull() && state().monitor === "source" },
  ),
  a("view.program", "Program monitor", "View", ["shift+2"], () => useEditor.setState({ monitor: "program" }), {
    checked: () => state().monitor === "program",
  }),
  a("view.qualityFull", "Full quality", "View", [], () => useEditor.setState({ quality: "full" }), {
    checked: () => state().quality === "full",
  }),
  a("view.qualityHalf", "Half quality", "View", [], () => useEditor.setState({ quality: "half" }), {
    checked: () => state().quality === "half",
  }),
  a("view.qualityQuarter", "Quarter quality", "View", [], () => useEditor.setState({ quality: "quarter" }), {
    checked: () => state().quality === "quarter",
  }),
  ...PRESET_ACTIONS,
  a("window.reset", "Reset layout", "Window", [], () => {
    fullWorkspace();
    layoutStore.resetLayout();
    toast("Layout put back as it was.");
  }),
  ...PANEL_ACTIONS,
  a("view.theme", "Switch light and dark", "View", [], () => {
    const theme = themeStore.getState();
    theme.set(theme.resolved === "dark" ? "light" : "dark");
  }),
  a("add.media", "Media", "Add", [], () => easyTool("media")),
  a("add.text", "Text", "Add", [], () => easyTool("text")),
  a("add.stickers", "Stickers", "Add", [], () => easyTool("stickers")),
  a("add.effects", "Effects", "Add", [], () => easyTool("effects")),
  a("add.transitions", "Transitions", "Add", [], () => easyTool("transitions")),
  a("add.music", "Music", "Add", [], () => easyTool("music")),
  a("add.filters", "Filters", "Add", [], () => easyTool("filters")),
  a("add.beat", "Beat sync", "Add", [], () => easyTool("beat")),
  a("add.captions", "Captions from a file", "Add", [], () => addCaptionsFromFile()),
  a("add.adjust", "Adjust", "Add", [], () => easyTool("adjust")),
  a("add.title", "Add a title", "Graphics", [], () => addText("Your title", { size: 120, weight: 800 })),
  a("gfx.text", "Add text", "Graphics", ["mod+shift+t"], () => addText("Your text")),
  a("gfx.templates", "Templates", "Graphics", ["mod+alt+t"], () => openSheet("templates")),
  a("gfx.rect", "Rectangle", "Graphics", [], () => addShape("roundRect", "Rectangle")),
  a("gfx.ellipse", "Ellipse", "Graphics", [], () => addShape("ellipse", "Ellipse")),
  a("gfx.arrow", "Arrow", "Graphics", [], () => addShape("arrow", "Arrow")),
  a("gfx.speech", "Speech bubble", "Graphics", [], () => addShape("speech", "Speech bubble")),
  a("gfx.adjustment", "Adjustment layer", "Graphics", [], () =>
    applyEdit((p) => add_adjustment(p, { at: state().playhead }), "Add adjustment layer"),
  ),
]);

const BY_ID = new Map(ACTIONS.map((x) => [x.id, x]));

export function findAction(id: string): Action | undefined {
  return BY_ID.get(id);
}

/** The user's key overrides. */
export const keyOverrides = (): KeyMap => prefsStore.getState().keys;

/** An action's keys now: the user's override, else its defaults. */
export function currentKeys(action: Action): string[] {
  const overrides = keyOverrides();
  return Object.hasOwn(overrides, action.id) ? [...overrides[action.id]] : [...action.keys];
}

/** The first current key of an action as this platform writes it, or undefined. */
export function actionKeyLabel(id: string): string | undefined {
  const action = findAction(id);
  const first = action && currentKeys(action)[0];
  return first ? keyLabel(first, isMac) : undefined;
}

/** Whether the action can run now: a project is open (or it is global) and its condition holds. */
export function isAvailable(action: Action): boolean {
  const open = state().project !== null;
  if (!open && !action.global) return false;
  return !action.when || (open && action.when());
}

/** Runs an action by id when it is available; answers whether it ran. */
export function runAction(id: string): boolean {
  return startAction(id) !== null;
}

/** Starts an action by id when it is available; answers when it has ended, or null when it did not start. */
export function startAction(id: string): Promise<void> | null {
  const action = findAction(id);
  if (!action || !isAvailable(action)) return null;
  markRun(action.id);
  return Promise.resolve()
    .then(action.run)
    .then(
      () => undefined,
      (error: unknown) => void failed(error),
    );
}

// --- Key maps -----------------------------------------------------------------------------------

export function applyKeyPreset(presetId: string): void {
  const preset = KEY_PRESETS.find((p) => p.id === presetId);
  if (!preset) return;
  set_pref("keys", presetOverrides(ACTIONS, preset));
  toast(`Keys now follow ${preset.name}.`);
}

/** The key map the user follows, or null for their own. */
export function currentKeyPreset() {
  return detectPreset(ACTIONS, keyOverrides());
}

/** Gives a key to an action; answers the ids of actions whose keys went to it. */
export function assignActionKey(actionId: string, key: string): string[] {
  const { overrides, moved } = assignKey(ACTIONS, keyOverrides(), actionId, key);
  set_pref("keys", overrides);
  return moved;
}

export function restoreActionKeys(actionId: string): void {
  const next = { ...keyOverrides() };
  delete next[actionId];
  set_pref("keys", next);
}

export function resetAllKeys(): void {
  set_pref("keys", {});
  toast("Shortcuts are back to the defaults.");
}

// --- Keyboard -----------------------------------------------------------------------------------

const PALETTE_KEY = "mod+k";

/** Keys that stay with the element they were pressed on: typing, a slider's own keys, a list. */
function keptByTarget(target: EventTarget | null, key: string): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const el = { tagName: target.tagName, type: (target as HTMLInputElement).type, isContentEditable: target.isContentEditable };
  return isTextEntry(el) || controlOwnsKey(el, key);
}

function focusedControl(): boolean {
  const el = document.activeElement;
  return el !== null && el !== document.body && el !== document.documentElement;
}

/** The action a key string runs now, or undefined. */
export function actionForKey(key: string): Action | undefined {
  return ACTIONS.find((x) => currentKeys(x).includes(key) && isAvailable(x));
}

const CLIPBOARD_MARKS: Record<string, string> = { "edit.copy": "copy", "edit.cut": "cut", "edit.paste": "paste" };

/** Sends key presses to the actions while the editing screen shows; answers its removal. */
export function installKeyboard(target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing) return;
    const key = keyString(e);
    if (!key) return;
    const blocked = keptByTarget(e.target, key) || document.querySelector(".fen-scrim") !== null;
    if (blocked && key !== PALETTE_KEY) return;
    // Tab moves focus between controls; it switches the workspace only when no control has focus.
    if (key === "tab" && focusedControl()) return;
    const action = actionForKey(key);
    if (!action) return;
    e.preventDefault();
    markRun(action.id);
    const clip = CLIPBOARD_MARKS[action.id];
    if (clip) markRun(clip);
    void Promise.resolve().then(action.run).catch(failed);
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}

export { ranWithin };

// The timeline's context menus: what can be done to a clip, and to a lane at a time.
import { add_marker, close_gaps, remove_track, type Clip, type Project, type Track } from "@fennlow/engine";
import { errorMessage } from "../../backend/errors";
import { gap, type MenuItem } from "../../kit/Menu";
import { toast } from "../../kit/toast";
import { actionKeyLabel, runAction } from "../actions/registry";
import { canDetachAudio, setSelectionTransition, takesTransition } from "../commands";
import { openRelink } from "../media/sheets";
import { applyEdit } from "../store";

const act = (label: string, id: string, danger = false): MenuItem => ({
  label,
  shortcut: actionKeyLabel(id),
  danger,
  onSelect: () => void runAction(id),
});

export function clipMenu(project: Project, track: Track, clip: Clip, missing: boolean): MenuItem[] {
  const asset = project.assets.find((a) => a.id === clip.assetId);
  const items: MenuItem[] = [];
  if (missing && asset) {
    items.push({
      label: "Find missing file",
      onSelect: () => openRelink(asset.id),
    });
  }
  items.push(act("Split at playhead", "edit.split"), act("Duplicate", "edit.duplicate"));
  if (canDetachAudio(project, track, clip)) items.push(act("Detach audio", "edit.detachAudio"));
  if (asset?.kind === "video") {
    items.push(act("Freeze frame", "edit.freeze"), act(clip.reverse ? "Play forwards" : "Play backwards", "edit.reverse"));
  }
  // The first clip of the main track has no cut before it, so nothing to dissolve from.
  if (clip.transitionIn && track.main) items.push({ label: "Remove transition", onSelect: () => setSelectionTransition(null) });
  else if (takesTransition(project, clip.id)) items.push(act("Add cross dissolve", "edit.dissolve"));
  items.push(gap, act("Delete", "edit.delete", true));
  if (!track.main) items.push(act("Ripple delete", "edit.rippleDelete", true));
  return items;
}

export function laneMenu(track: Track, time: number, full: boolean): MenuItem[] {
  const items: MenuItem[] = [{ label: "Add marker here", onSelect: () => void applyEdit((p) => add_marker(p, time), "Add marker") }];
  if (track.main) items.push({ label: "Close gaps", onSelect: () => void applyEdit((p) => close_gaps(p, track.id), "Close gaps") });
  if (full) {
    items.push(gap, track.kind === "audio" ? act("Add audio track", "seq.addAudio") : act("Add video track", "seq.addVideo"));
    if (!track.main) {
      items.push({ label: "Remove track", danger: true, onSelect: () => void applyEdit((p) => remove_track(p, track.id), "Remove track") });
    }
  }
  return items;
}

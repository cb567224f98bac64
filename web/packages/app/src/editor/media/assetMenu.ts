// The media browser's context menus: an asset's and a bin's.
import { currentProxy } from "@fennlow/preview";
import { openMediaInfoSheet } from "../../convert/mediaInfoSheetStore";
import {
  add_bin,
  bin_path,
  colour_labels,
  make_id,
  move_to_bin,
  project_bins,
  remove_bin,
  set_asset_label,
  type Asset,
  type Bin,
  type Project,
} from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { gap, type MenuItem } from "../../kit/Menu";
import { isolate } from "../../kit/bidi";
import { toast } from "../../kit/toast";
import { makeOptimisedCopy, placeAssets } from "../../project/importing";
import { applyEdit, useEditor } from "../store";
import { mediaCache } from "../../project/media_cache";
import { openRelink } from "./sheets";

/** The picture a drag of the asset carries: its poster, else the third of its filmstrip pictures. */
export function thumbOf(asset: Asset): string | undefined {
  const poster = mediaCache.posterOf(asset);
  if (poster) return poster;
  const strip = mediaCache.state.thumbs[asset.id];
  return Array.isArray(strip) && strip.length > 0 ? strip[Math.min(2, strip.length - 1)] : undefined;
}

export function assetMenuItems(project: Project, asset: Asset, missing: boolean, workspace: string, rename: () => void): MenuItem[] {
  const playhead = () => useEditor.getState().playhead;
  const main = project.tracks.find((t) => t.main);
  const items: MenuItem[] = [];
  if (missing) items.push({ label: "Find missing file", icon: "relink", onSelect: () => openRelink(asset.id) });
  items.push(
    { label: "Add to the end", shortcut: "E", onSelect: () => placeAssets([asset.id], null, null) },
    { label: "Insert at playhead", shortcut: "W", onSelect: () => placeAssets([asset.id], playhead(), main?.id ?? null) },
    { label: "Connect at playhead", shortcut: "Q", onSelect: () => placeAssets([asset.id], playhead(), null) },
    {
      label: "Open in source monitor",
      onSelect: () => {
        useEditor.setState({ browserAsset: asset.id, monitor: "source" });
        if (workspace !== "dadurid") useEditor.setState({ workspace: "dadurid" });
      },
    },
    { label: "Rename", onSelect: rename },
    gap,
  );
  for (const l of colour_labels) {
    items.push({
      label: `Label: ${l.name}`,
      checked: (asset.label ?? "none") === l.id,
      onSelect: () => applyEdit((p) => set_asset_label(p, [asset.id], l.id), "Label"),
    });
  }
  const bins = project_bins(project);
  if (bins.length > 0 || asset.binId !== undefined) {
    items.push(gap);
    if (asset.binId !== undefined)
      items.push({ label: "Move to the top", onSelect: () => applyEdit((p) => move_to_bin(p, [asset.id], undefined), "Move to bin") });
    for (const b of bins.filter((b) => b.id !== asset.binId).slice(0, 10)) {
      const path = bin_path(project, b.id)
        .map((x) => isolate(x.name))
        .join(" › ");
      items.push({ label: `Move to ${path}`, onSelect: () => applyEdit((p) => move_to_bin(p, [asset.id], b.id), "Move to bin") });
    }
  }
  items.push(gap, {
    label: "Show in Finder",
    icon: "folder-open",
    onSelect: () => void backend.revealPath(asset.path).catch((e) => toast(errorMessage(e), { tone: "error" })),
  });
  items.push({ label: "Info", icon: "info", onSelect: () => openMediaInfoSheet(asset.path) });
  if (asset.kind === "video") {
    items.push(
      currentProxy(asset)
        ? { label: "Optimised copy ready", disabled: true }
        : { label: "Make optimised copy", onSelect: () => void makeOptimisedCopy(asset) },
    );
  }
  return items;
}

/** A bin's menu; `open` opens it, `rename` starts renaming a bin (it or a new one inside). */
export function binMenuItems(b: Bin, open: (id: string) => void, rename: (id: string) => void): MenuItem[] {
  return [
    { label: "Open", icon: "folder-open", onSelect: () => open(b.id) },
    { label: "Rename", onSelect: () => rename(b.id) },
    {
      label: "New bin inside",
      icon: "add",
      onSelect: () => {
        const id = make_id("bin");
        if (applyEdit((p) => add_bin(p, { name: "New bin", parentId: b.id, id }), "New bin")) rename(id);
      },
    },
    gap,
    { label: "Delete bin", icon: "trash", danger: true, onSelect: () => applyEdit((p) => remove_bin(p, b.id), "Delete bin") },
  ];
}

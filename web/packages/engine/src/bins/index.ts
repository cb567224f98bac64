// Media bins (a tree through `parentId`) and the colour labels of assets and markers.
import { EditError } from "../errors";
import { edit_parts } from "../edit/timeline";
import { make_id } from "../project/ids";
import type { AssetLabel, Bin, Project } from "../project/types";
import { cut_text } from "../util/json";

/** A colour label: its id, shown name and colour. */
export interface ColourLabel {
  id: "none" | AssetLabel;
  name: string;
  /** "#" and six hexadecimal digits, or "transparent" for no colour. */
  colour: string;
}

/** The colour labels in menu order; "none" is never stored. */
export const colour_labels: readonly ColourLabel[] = Object.freeze(
  (
    [
      ["none", "None", "transparent"],
      ["ember", "Red", "#FF6B5A"],
      ["gold", "Gold", "#FFC233"],
      ["green", "Green", "#22C55E"],
      ["teal", "Teal", "#14B8A6"],
      ["blue", "Blue", "#38BDF8"],
      ["grey", "Grey", "#9AA0A9"],
    ] as const
  ).map(([id, name, colour]) => Object.freeze({ id, name, colour })),
);

export interface AddBinOptions {
  name: string;
  parentId?: string;
  id?: string;
}

const NO_BIN = "That bin is not there any more.";

/** The project's bins, or an empty list. */
export function project_bins(project: Project): readonly Bin[] {
  return project.bins ?? [];
}

/** The bin's id and the ids of every bin below it. */
export function bin_with_descendants(project: Project, binId: string): Set<string> {
  const set = new Set([binId]);
  const bins = project_bins(project);
  let added = true;
  while (added) {
    added = false;
    for (const b of bins) {
      if (b.parentId !== undefined && set.has(b.parentId) && !set.has(b.id)) {
        set.add(b.id);
        added = true;
      }
    }
  }
  return set;
}

/** The bins from the top level down to the bin; a loop of bins ends the walk. */
export function bin_path(project: Project, binId: string | undefined): Bin[] {
  const bins = project_bins(project);
  const path: Bin[] = [];
  const seen = new Set<string>();
  let id = binId;
  while (id !== undefined && !seen.has(id)) {
    seen.add(id);
    const bin = bins.find((b) => b.id === id);
    if (!bin) break;
    path.unshift(bin);
    id = bin.parentId;
  }
  return path;
}

function bin_name(name: unknown): string {
  const trimmed = typeof name === "string" ? name.trim() : "";
  if (trimmed === "") throw new EditError("A bin needs a name.");
  return cut_text(trimmed, 120);
}

function has_bin(project: Project, binId: string): boolean {
  return project_bins(project).some((b) => b.id === binId);
}

/** Appends a bin, at the top level or inside the given parent. */
export function add_bin(project: Project, options: AddBinOptions): Project {
  const name = bin_name(options.name);
  if (options.parentId !== undefined && !has_bin(project, options.parentId)) throw new EditError(NO_BIN);
  const bin: Bin = { id: options.id ?? make_id("bin"), name };
  if (options.parentId !== undefined) bin.parentId = options.parentId;
  return edit_parts(project, [], (copy) => {
    copy.bins = [...project_bins(project), bin];
  });
}

/** Renames a bin. */
export function rename_bin(project: Project, binId: string, name: string): Project {
  const trimmed = bin_name(name);
  if (!has_bin(project, binId)) throw new EditError(NO_BIN);
  return edit_parts(project, [], (copy) => {
    copy.bins = project_bins(project).map((b) => (b.id === binId ? { ...b, name: trimmed } : b));
  });
}

/** Removes a bin; the bins and assets it held move to its parent (or the top level). */
export function remove_bin(project: Project, binId: string): Project {
  const gone = project_bins(project).find((b) => b.id === binId);
  if (!gone) throw new EditError(NO_BIN);
  const parent = gone.parentId;
  const move = <T extends { parentId?: string } | { binId?: string }>(x: T, key: "parentId" | "binId"): T => {
    if ((x as Record<string, unknown>)[key] !== binId) return x;
    const out = { ...x } as Record<string, unknown>;
    if (parent === undefined) delete out[key];
    else out[key] = parent;
    return out as T;
  };
  return edit_parts(project, [], (copy) => {
    const bins = project_bins(project)
      .filter((b) => b.id !== binId)
      .map((b) => move(b, "parentId"));
    if (bins.length > 0) copy.bins = bins;
    else delete copy.bins;
    copy.assets = project.assets.map((a) => move(a, "binId"));
  });
}

/**
 * Puts the assets in the bin, or at the top level when no bin is given. Unknown asset ids are
 * ignored; when every named asset is already there the given project is answered.
 */
export function move_to_bin(project: Project, assetIds: readonly string[], binId: string | undefined): Project {
  if (binId !== undefined && !has_bin(project, binId)) throw new EditError(NO_BIN);
  const ids = new Set(assetIds);
  return edit_parts(project, [], (copy) => {
    copy.assets = project.assets.map((a) => {
      if (!ids.has(a.id) || a.binId === binId) return a;
      const out = { ...a };
      if (binId === undefined) delete out.binId;
      else out.binId = binId;
      return out;
    });
  });
}

/** Labels the assets; "none" removes their label. */
export function set_asset_label(project: Project, assetIds: readonly string[], label: ColourLabel["id"]): Project {
  if (!colour_labels.some((l) => l.id === label)) throw new EditError("That label is not there.");
  const ids = new Set(assetIds);
  return edit_parts(project, [], (copy) => {
    copy.assets = project.assets.map((a) => {
      if (!ids.has(a.id)) return a;
      const out = { ...a };
      if (label === "none") delete out.label;
      else out.label = label;
      return out;
    });
  });
}

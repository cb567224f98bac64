// The media browser: the project's assets and bins as tiles or a list, filtered, sorted and
// searched, with thumbnails from the media caches, a context menu per asset, and drags onto the
// timeline and into bins. Long lists build only the rows near the visible area.
import { useMemo, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { add_bin, bin_path, make_id, project_bins, update_asset, type Asset } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { openContextMenu } from "../../kit/Menu";
import { pickAndImport, placeAssets } from "../../project/importing";
import { applyEdit, useEditor } from "../store";
import { assetMenuItems, thumbOf } from "./assetMenu";
import { AssetTile } from "./AssetTile";
import { BinCrumbs, BinTile } from "./Bins";
import { BrowserFooter, type LabelFilter } from "./BrowserFooter";
import { BrowserToolbar, FilterChips, ListHeadings } from "./BrowserToolbar";
import { startAssetDrag } from "./drag";
import { Tiles } from "./Tiles";
import { useAssetPicking } from "./useAssetPicking";
import { useBinDrops } from "./useBinDrops";
import { filterAssets, itemsText, stem, useMediaView, usedAssets, visibleBins, type FilterId } from "./view";
import "./browser.css";

export interface BrowserProps {
  dense: boolean;
  showAudio?: boolean;
}

export function Browser({ dense, showAudio = true }: BrowserProps) {
  const project = useEditor((s) => s.project);
  const missing = useEditor((s) => s.missing);
  const workspace = useEditor((s) => s.workspace);
  const proxying = useEditor((s) => s.proxying);
  const view = useMediaView();
  const [bin, setBin] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<FilterId>("all");
  const [label, setLabel] = useState<LabelFilter>("any");
  const [renaming, setRenaming] = useState<string | null>(null);
  const dropBin = useBinDrops(dense);

  // A bin that went away (undo, delete) closes; a missing filter without missing files ends.
  const bins = project ? project_bins(project) : [];
  const openBin = bin !== null && bins.some((b) => b.id === bin) ? bin : null;
  const chosenFilter = filter === "missing" && missing.length === 0 ? "all" : filter;

  const assets = useMemo(
    () =>
      project
        ? filterAssets(
            project,
            { bin: openBin, allBins: !dense, query, filter: chosenFilter, label, sort: view.sort, descending: view.descending, showAudio },
            missing,
          )
        : [],
    [project, openBin, dense, query, chosenFilter, label, view.sort, view.descending, showAudio, missing],
  );
  const shownBins = useMemo(() => (project && dense ? visibleBins(project, openBin, query) : []), [project, dense, openBin, query]);
  const used = useMemo(() => (project ? usedAssets(project) : new Set<string>()), [project]);
  const { picked, setPicked, pick } = useAssetPicking(assets);

  if (!project) return null;

  const onAssetPress = (asset: Asset, e: ReactPointerEvent) => {
    if (e.button !== 0 || renaming === asset.id) return;
    const ids = picked.includes(asset.id) ? assets.filter((a) => picked.includes(a.id)).map((a) => a.id) : [asset.id];
    const label = ids.length > 1 ? `${ids.length} clips` : stem(asset.name);
    const modifiers = { ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey };
    startAssetDrag(e, ids, label, () => pick(asset, modifiers), thumbOf(asset));
  };

  const onAssetOpen = (asset: Asset) => {
    useEditor.setState({ browserAsset: asset.id });
    if (workspace === "dadurid") useEditor.setState({ monitor: "source" });
    // A sound goes under the picture from the playhead: added after the end it would leave the
    // picture black for its whole length.
    else placeAssets([asset.id], asset.kind === "audio" ? useEditor.getState().playhead : null, null);
  };

  const assetMenu = (asset: Asset, e: ReactMouseEvent) => {
    if (!picked.includes(asset.id)) setPicked([asset.id]);
    useEditor.setState({ browserAsset: asset.id });
    openContextMenu(
      e,
      assetMenuItems(project, asset, missing.includes(asset.id), workspace, () => setRenaming(asset.id)),
    );
  };

  const renameAsset = (a: Asset, name: string | null) => {
    setRenaming(null);
    if (name === null) return;
    const dot = a.name.lastIndexOf(".");
    const ext = dot > 0 ? a.name.slice(dot) : "";
    const next = name.trim() + ext;
    if (name.trim() !== "" && next !== a.name) applyEdit((p) => update_asset(p, a.id, { name: next }), "Rename media");
  };

  const newBin = () => {
    const id = make_id("bin");
    if (applyEdit((p) => add_bin(p, { name: "New bin", parentId: openBin ?? undefined, id }), "New bin")) setRenaming(id);
  };

  const crumbs = bin_path(project, openBin ?? undefined);
  const searchLabel = openBin ? `Search ${crumbs[crumbs.length - 1]?.name ?? "media"}` : "Search media";
  const chips: { id: FilterId; label: string }[] = [
    { id: "all", label: "All" },
    { id: "video", label: "Video" },
    { id: "image", label: "Images" },
    ...(showAudio ? [{ id: "audio" as const, label: "Sound" }] : []),
    ...(dense ? [{ id: "unused" as const, label: "Not used" }] : []),
    ...(missing.length > 0 ? [{ id: "missing" as const, label: `Missing ${missing.length}` }] : []),
  ];

  const empty =
    assets.length === 0 && shownBins.length === 0
      ? query.trim() !== ""
        ? `Nothing matches “${query.trim()}”.`
        : openBin && chosenFilter === "all" && label === "any"
          ? "This bin is empty. Drag media here."
          : chosenFilter === "unused" && project.assets.length > 0
            ? "Everything is on the timeline."
            : project.assets.length > 0
              ? "Nothing here with these filters."
              : null
      : null;

  const list = view.view === "list";
  const count = assets.length;
  const pickedShown = picked.filter((id) => assets.some((a) => a.id === id)).length;
  const footer = `${pickedShown > 1 ? `${pickedShown} of ` : ""}${itemsText(count)}${shownBins.length > 0 ? `, ${shownBins.length === 1 ? "1 bin" : `${shownBins.length} bins`}` : ""}`;

  return (
    <div className={`media-browser${dense ? " is-dense" : " is-big"}${list ? " is-list" : " is-grid"}`}>
      <BrowserToolbar dense={dense} query={query} onQuery={setQuery} searchLabel={searchLabel} />
      <FilterChips chips={chips} chosen={chosenFilter} onChoose={setFilter} />
      {dense && <BinCrumbs crumbs={crumbs} dropBin={dropBin} onOpen={setBin} />}
      {list && <ListHeadings />}
      <Tiles
        key={list ? "list" : "grid"}
        list={list}
        count={count}
        lead={(openBin === null ? 1 : 0) + shownBins.length}
        onEmptyPress={() => setPicked([])}
        head={
          <>
            {openBin === null && (
              <li className="mb-item">
                <button type="button" className="mb-import" onClick={() => void pickAndImport()}>
                  <Icon name="import" size={list ? 16 : 22} />
                  <span>{list ? "Import media" : "Import"}</span>
                </button>
              </li>
            )}
            {shownBins.map((b) => (
              <BinTile
                key={b.id}
                project={project}
                bin={b}
                list={list}
                drop={dropBin === b.id}
                renaming={renaming === b.id}
                onOpen={setBin}
                onRename={setRenaming}
              />
            ))}
          </>
        }
        render={(from, to) =>
          assets.slice(from, to).map((a) => (
            <li key={a.id} className="mb-item">
              <AssetTile
                asset={a}
                list={list}
                big={!dense}
                picked={picked.includes(a.id)}
                used={used.has(a.id)}
                missing={missing.includes(a.id)}
                proxying={proxying[a.id]}
                renaming={renaming === a.id}
                onRenamed={(name) => renameAsset(a, name)}
                onPress={(e) => onAssetPress(a, e)}
                onOpen={() => onAssetOpen(a)}
                onMenu={(e) => assetMenu(a, e)}
              />
            </li>
          ))
        }
      />
      {empty && <p className="mb-empty">{empty}</p>}
      {dense && <BrowserFooter footer={footer} label={label} onLabel={setLabel} onNewBin={newBin} />}
    </div>
  );
}

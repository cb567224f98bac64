// The media browser: the project's assets and bins as tiles or a list, filtered, sorted and
// searched, with thumbnails from the media caches, a context menu per asset, and drags onto the
// timeline and into bins. Long lists build only the rows near the visible area.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { openMediaInfoSheet } from "../../convert/mediaInfoSheetStore";
import {
  add_bin,
  bin_path,
  colour_labels,
  make_id,
  move_to_bin,
  project_bins,
  remove_bin,
  rename_bin,
  set_asset_label,
  update_asset,
  type Asset,
  type AssetLabel,
  type Bin,
  type Project,
} from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { Icon } from "../../kit/Icon";
import { DropdownMenu, gap, openContextMenu, type MenuItem } from "../../kit/Menu";
import { SearchField, Segmented } from "../../kit/controls";
import { toast } from "../../kit/toast";
import { tooltipProps } from "../../kit/tooltip";
import { makeOptimisedCopy, pickAndImport, placeAssets } from "../../project/importing";
import { applyEdit, useEditor } from "../store";
import { mediaCache, useMediaCache } from "../../project/media_cache";
import { addDropTarget, setDragHint, startAssetDrag, useMediaDrag } from "./drag";
import { openLinkSheet, openRelink } from "./sheets";
import {
  binItemCount,
  durationText,
  filterAssets,
  firstWindow,
  formatText,
  itemsText,
  setMediaView,
  SORTS,
  stem,
  tileWindow,
  useMediaView,
  usedAssets,
  visibleBins,
  type FilterId,
  type SortId,
  type TileWindow,
} from "./view";
import "./browser.css";

type LabelFilter = "any" | AssetLabel | "none";

const labelName = (id: string) => colour_labels.find((l) => l.id === id)?.name ?? id;
const labelColour = (id: string | undefined) => colour_labels.find((l) => l.id === id)?.colour;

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
  const [picked, setPicked] = useState<string[]>([]);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dropBin, setDropBin] = useState<string | null | undefined>(undefined);
  const lastPicked = useRef<string | null>(null);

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

  // The bins accept assets dragged onto a bin tile or a crumb.
  const binRef = useRef<(x: number, y: number) => string | null | undefined>(() => undefined);
  binRef.current = (x, y) => {
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-drop-bin]");
    if (!el) return undefined;
    const id = el.dataset.dropBin!;
    return id === "" ? null : id;
  };
  useEffect(() => {
    if (!dense) return;
    const stopHover = useMediaDrag.subscribe(({ drag }) => {
      const target = drag && drag.payload.kind === "assets" ? binRef.current(drag.x, drag.y) : undefined;
      setDropBin(target);
      if (target !== undefined) {
        const p = useEditor.getState().project;
        const name = target === null ? "the top" : (p ? project_bins(p).find((b) => b.id === target)?.name : undefined) ?? "the bin";
        setDragHint(`Move to ${name}`);
      }
    });
    const stopTarget = addDropTarget((drag) => {
      if (drag.payload.kind !== "assets") return false;
      const target = binRef.current(drag.x, drag.y);
      if (target === undefined) return false;
      const ids = (drag.payload as { assetIds: string[] }).assetIds;
      const p = useEditor.getState().project;
      const name = target === null ? "the top" : (p ? project_bins(p).find((b) => b.id === target)?.name : undefined) ?? "the bin";
      if (applyEdit((q) => move_to_bin(q, ids, target ?? undefined), "Move to bin")) {
        toast(`Moved ${itemsText(ids.length)} to ${name}.`);
      }
      return true;
    });
    return () => {
      stopHover();
      stopTarget();
    };
  }, [dense]);

  if (!project) return null;

  const pick = (asset: Asset, e: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) => {
    let next: string[];
    if (e.ctrlKey || e.metaKey) {
      next = picked.includes(asset.id) ? picked.filter((id) => id !== asset.id) : [...picked, asset.id];
    } else if (e.shiftKey && lastPicked.current) {
      const order = assets.map((a) => a.id);
      const a = order.indexOf(lastPicked.current);
      const b = order.indexOf(asset.id);
      next = a < 0 || b < 0 ? [asset.id] : order.slice(Math.min(a, b), Math.max(a, b) + 1);
    } else {
      next = picked.includes(asset.id) ? picked : [asset.id];
    }
    if (!e.shiftKey) lastPicked.current = asset.id;
    setPicked(next);
    useEditor.setState({ browserAsset: asset.id });
  };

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
    else placeAssets([asset.id], null, null);
  };

  const assetMenu = (asset: Asset, e: ReactMouseEvent) => {
    if (!picked.includes(asset.id)) setPicked([asset.id]);
    useEditor.setState({ browserAsset: asset.id });
    openContextMenu(e, assetMenuItems(project, asset, missing.includes(asset.id), workspace, () => setRenaming(asset.id)));
  };

  const newBin = () => {
    const id = make_id("bin");
    if (applyEdit((p) => add_bin(p, { name: "New bin", parentId: openBin ?? undefined, id }), "New bin")) setRenaming(id);
  };

  const binMenu = (b: Bin, e: ReactMouseEvent) =>
    openContextMenu(e, [
      { label: "Open", icon: "folder-open", onSelect: () => setBin(b.id) },
      { label: "Rename", onSelect: () => setRenaming(b.id) },
      {
        label: "New bin inside",
        icon: "add",
        onSelect: () => {
          const id = make_id("bin");
          if (applyEdit((p) => add_bin(p, { name: "New bin", parentId: b.id, id }), "New bin")) setRenaming(id);
        },
      },
      gap,
      { label: "Delete bin", icon: "trash", danger: true, onSelect: () => applyEdit((p) => remove_bin(p, b.id), "Delete bin") },
    ]);

  const crumbs = bin_path(project, openBin ?? undefined);
  const searchLabel = openBin ? `Search ${crumbs[crumbs.length - 1]?.name ?? "media"}` : "Search media";
  const sortLabel = SORTS.find((s) => s.id === view.sort)?.label ?? "Date added";
  const chips: { id: FilterId; label: string }[] = [
    { id: "all", label: "All" },
    { id: "video", label: "Video" },
    { id: "image", label: "Images" },
    ...(showAudio ? [{ id: "audio" as const, label: "Sound" }] : []),
    ...(dense ? [{ id: "unused" as const, label: "Not used" }] : []),
    ...(missing.length > 0 ? [{ id: "missing" as const, label: `Missing ${missing.length}` }] : []),
  ];
  const heading = (id: SortId, text: string) => (
    <button
      type="button"
      className={`mb-heading${view.sort === id ? " is-current" : ""}`}
      onClick={() => setMediaView(view.sort === id ? { descending: !view.descending } : { sort: id, descending: false })}
    >
      {text}
      {view.sort === id && <Icon name={view.descending ? "chevron-up" : "chevron-down"} size={12} />}
    </button>
  );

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
      <div className="mb-toolbar">
        <SearchField value={query} onChange={setQuery} placeholder={searchLabel} />
        <DropdownMenu
          align="end"
          trigger={(open, toggle) => (
            <button type="button" className={`mb-tool${open ? " is-open" : ""}`} aria-label={`Sort by ${sortLabel.toLowerCase()}`} {...tooltipProps(`Sort by ${sortLabel.toLowerCase()}`)} onClick={toggle}>
              <Icon name="sort" size={16} />
            </button>
          )}
          items={() => [
            ...SORTS.map((s) => ({ label: s.label, checked: view.sort === s.id, onSelect: () => setMediaView({ sort: s.id }) })),
            gap,
            { label: "Reverse order", checked: view.descending, onSelect: () => setMediaView({ descending: !view.descending }) },
          ]}
        />
        <Segmented
          size="s"
          ariaLabel="Media view"
          value={view.view}
          options={[
            { value: "grid" as const, label: "Tiles" },
            { value: "list" as const, label: "List" },
          ]}
          onChange={(v) => setMediaView({ view: v })}
        />
        {dense && (
          <button type="button" className="mb-tool" aria-label="Import from a link" {...tooltipProps("Import from a link")} onClick={openLinkSheet}>
            <Icon name="link" size={16} />
          </button>
        )}
      </div>
      <div className="mb-chips" role="group" aria-label="Show">
        {chips.map((c) => (
          <button key={c.id} type="button" className={`mb-chip${chosenFilter === c.id ? " is-on" : ""}`} aria-pressed={chosenFilter === c.id} onClick={() => setFilter(c.id)}>
            {c.label}
          </button>
        ))}
      </div>
      {dense && (
        <nav className="mb-crumbs" aria-label="Bins">
          <button type="button" className={`mb-crumb${dropBin === null ? " is-drop" : ""}`} data-drop-bin="" onClick={() => setBin(null)}>
            Project
          </button>
          {crumbs.map((b) => (
            <span key={b.id} className="mb-crumb-wrap">
              <span className="mb-crumb-sep" aria-hidden>
                ›
              </span>
              <button type="button" className={`mb-crumb${dropBin === b.id ? " is-drop" : ""}`} data-drop-bin={b.id} onClick={() => setBin(b.id)}>
                {b.name}
              </button>
            </span>
          ))}
        </nav>
      )}
      {list && (
        <div className="mb-headings">
          {heading("name", "Name")}
          {heading("duration", "Length")}
          <span className="mb-heading-format">{heading("size", "Format")}</span>
        </div>
      )}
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
              <li key={b.id} className="mb-item">
                <div
                  role="button"
                  tabIndex={0}
                  className={`mb-bin${dropBin === b.id ? " is-drop" : ""}`}
                  data-drop-bin={b.id}
                  aria-label={b.name}
                  {...tooltipProps(`${b.name}: double-click to open`)}
                  onDoubleClick={() => setBin(b.id)}
                  onKeyDown={(e) => e.key === "Enter" && setBin(b.id)}
                  onContextMenu={(e) => binMenu(b, e)}
                >
                  <span className="mb-thumb mb-thumb--bin">
                    <Icon name="folder" size={list ? 16 : 28} />
                    {!list && <span className="mb-badge mb-badge--count">{binItemCount(project, b.id)}</span>}
                  </span>
                  {renaming === b.id ? (
                    <RenameField
                      value={b.name}
                      onDone={(name) => {
                        setRenaming(null);
                        if (name !== null && name.trim() !== "" && name !== b.name) applyEdit((p) => rename_bin(p, b.id, name), "Rename bin");
                      }}
                    />
                  ) : (
                    <span className="mb-name">{b.name}</span>
                  )}
                  {list && <span className="mb-col mb-col--wide">{itemsText(binItemCount(project, b.id))}</span>}
                </div>
              </li>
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
                onRenamed={(name) => {
                  setRenaming(null);
                  if (name === null) return;
                  const dot = a.name.lastIndexOf(".");
                  const ext = dot > 0 ? a.name.slice(dot) : "";
                  const next = name.trim() + ext;
                  if (name.trim() !== "" && next !== a.name) applyEdit((p) => update_asset(p, a.id, { name: next }), "Rename media");
                }}
                onPress={(e) => onAssetPress(a, e)}
                onOpen={() => onAssetOpen(a)}
                onMenu={(e) => assetMenu(a, e)}
              />
            </li>
          ))
        }
      />
      {empty && <p className="mb-empty">{empty}</p>}
      {dense && (
        <div className="mb-footer">
          <span className="mb-count">{footer}</span>
          <button type="button" className="mb-tool" aria-label="New bin" {...tooltipProps("New bin")} onClick={newBin}>
            <Icon name="folder" size={16} />
          </button>
          <DropdownMenu
            align="end"
            trigger={(open, toggle) => {
              const tip = label === "any" ? "Show one label" : `Showing ${labelName(label)}`;
              return (
                <button type="button" className={`mb-tool${label !== "any" ? " is-on" : ""}`} aria-label={tip} {...tooltipProps(tip)} onClick={toggle}>
                  <Icon name="filter" size={16} />
                </button>
              );
            }}
            items={[
              { label: "Any label", checked: label === "any", onSelect: () => setLabel("any") },
              { label: "No label", checked: label === "none", onSelect: () => setLabel("none") },
              ...colour_labels.filter((l) => l.id !== "none").map((l) => ({ label: l.name, checked: label === l.id, onSelect: () => setLabel(l.id) })),
            ]}
          />
        </div>
      )}
    </div>
  );
}

/** The picture a drag of the asset carries: its poster, else the third of its filmstrip pictures. */
function thumbOf(asset: Asset): string | undefined {
  const poster = mediaCache.posterOf(asset);
  if (poster) return poster;
  const strip = mediaCache.state.thumbs[asset.id];
  return Array.isArray(strip) && strip.length > 0 ? strip[Math.min(2, strip.length - 1)] : undefined;
}

function assetMenuItems(project: Project, asset: Asset, missing: boolean, workspace: string, rename: () => void): MenuItem[] {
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
    if (asset.binId !== undefined) items.push({ label: "Move to the top", onSelect: () => applyEdit((p) => move_to_bin(p, [asset.id], undefined), "Move to bin") });
    for (const b of bins.filter((b) => b.id !== asset.binId).slice(0, 10)) {
      const path = bin_path(project, b.id).map((x) => x.name).join(" › ");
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
      asset.proxyPath
        ? { label: "Optimised copy ready", disabled: true }
        : { label: "Make optimised copy", onSelect: () => void makeOptimisedCopy(asset) },
    );
  }
  return items;
}

// --- The tiles ---------------------------------------------------------------------------------

function Tiles({
  list,
  count,
  lead,
  head,
  render,
  onEmptyPress,
}: {
  list: boolean;
  count: number;
  lead: number;
  head: React.ReactNode;
  render: (from: number, to: number) => React.ReactNode;
  onEmptyPress: () => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLUListElement>(null);
  const [win, setWin] = useState<TileWindow>(() => firstWindow(count));
  const pending = useRef(false);

  const measure = () => {
    const el = scroller.current;
    const g = grid.current;
    if (!el || !g) return;
    const first = g.querySelector<HTMLElement>(":scope > li.mb-item");
    const style = getComputedStyle(g);
    const rowGap = parseFloat(style.rowGap) || 0;
    const columns = list ? 1 : Math.max(1, style.gridTemplateColumns.split(" ").filter((x) => x.trim() !== "").length);
    const rowHeight = first ? first.getBoundingClientRect().height + rowGap : 0;
    const next = tileWindow({ count, columns, rowHeight, lead, scrollTop: el.scrollTop, viewHeight: el.clientHeight });
    setWin((w) => (w.from === next.from && w.to === next.to && w.padTop === next.padTop && w.padBottom === next.padBottom ? w : next));
  };
  const measureRef = useRef(measure);
  measureRef.current = measure;

  useLayoutEffect(() => {
    measureRef.current();
  }, [count, lead, list]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => measureRef.current());
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const onScroll = () => {
    if (pending.current) return;
    pending.current = true;
    requestAnimationFrame(() => {
      pending.current = false;
      measureRef.current();
    });
  };

  const from = Math.min(win.from, count);
  const to = Math.min(Math.max(win.to, from), count);
  return (
    <div
      ref={scroller}
      className="mb-scroll"
      onScroll={onScroll}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget || e.target === grid.current) onEmptyPress();
      }}
    >
      <ul ref={grid} className="mb-grid" aria-label="Project media" style={{ paddingTop: win.padTop, paddingBottom: win.padBottom }}>
        {from === 0 && head}
        {render(from, to)}
      </ul>
    </div>
  );
}

function AssetTile({
  asset,
  list,
  big,
  picked,
  used,
  missing,
  proxying,
  renaming,
  onRenamed,
  onPress,
  onOpen,
  onMenu,
}: {
  asset: Asset;
  list: boolean;
  big: boolean;
  picked: boolean;
  used: boolean;
  missing: boolean;
  proxying: number | undefined;
  renaming: boolean;
  onRenamed: (name: string | null) => void;
  onPress: (e: ReactPointerEvent) => void;
  onOpen: () => void;
  onMenu: (e: ReactMouseEvent) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const [skim, setSkim] = useState<number | null>(null);
  const probing = asset.hash === "";
  const sound = asset.kind === "audio";

  // Thumbnails are asked for once the tile comes within 400 pixels of the visible area.
  useEffect(() => {
    const el = ref.current;
    if (!el || near) return;
    const root = el.closest(".mb-scroll");
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { root, rootMargin: "400px" });
    io.observe(el);
    return () => io.disconnect();
  }, [near]);
  useEffect(() => {
    if (!near || sound || missing || probing) return;
    mediaCache.requestPoster(asset);
    mediaCache.requestFilmstrip(asset);
  }, [near, sound, missing, probing, asset]);

  const poster = useMediaCache((s) => (asset.hash !== "" && Object.hasOwn(s.posters, asset.hash) ? s.posters[asset.hash] : undefined));
  const strip = useMediaCache((s) => (Object.hasOwn(s.thumbs, asset.id) ? s.thumbs[asset.id] : undefined));
  const frames = Array.isArray(strip) ? (strip as readonly string[]) : [];
  const posterUrl = poster && poster !== "loading" && poster !== "none" ? poster : undefined;
  let picture: string | undefined;
  if (skim !== null && asset.kind === "video" && frames.length > 0) picture = frames[Math.min(frames.length - 1, Math.floor(skim * frames.length))];
  else picture = posterUrl ?? (frames.length > 0 ? frames[Math.floor(frames.length / 3)] : undefined);

  const length = asset.kind === "image" ? "Still" : probing ? "" : durationText(asset.duration);
  const details = [asset.proxyPath ? "Optimised" : "", asset.codec ? asset.codec.toUpperCase() : "", asset.note ?? ""].filter((x) => x !== "").join(" · ");
  const colour = labelColour(asset.label);

  return (
    <div
      ref={ref}
      role="button"
      tabIndex={0}
      aria-label={asset.name}
      aria-pressed={picked}
      className={`mb-asset is-${asset.kind}${picked ? " is-picked" : ""}${missing ? " is-missing" : ""}${probing ? " is-probing" : ""}${big ? " is-big" : ""}`}
      data-asset={asset.id}
      onPointerDown={onPress}
      onDoubleClick={onOpen}
      onContextMenu={onMenu}
      onKeyDown={(e) => e.key === "Enter" && !renaming && onOpen()}
      onPointerMove={(e) => {
        if (list || asset.kind !== "video") return;
        const r = e.currentTarget.getBoundingClientRect();
        setSkim(Math.min(0.999, Math.max(0, (e.clientX - r.left) / Math.max(1, r.width))));
      }}
      onPointerLeave={() => setSkim(null)}
    >
      <span className="mb-thumb">
        {sound ? (
          <Icon name="waveform" size={list ? 16 : 28} />
        ) : missing ? (
          <Icon name="warning" size={list ? 16 : 24} />
        ) : picture ? (
          <img src={picture} alt="" draggable={false} crossOrigin="anonymous" />
        ) : (
          <Icon name={asset.kind === "image" ? "image" : "film"} size={list ? 16 : 24} />
        )}
        {!list && !probing && asset.kind !== "image" && <span className="mb-badge mb-badge--time">{durationText(asset.duration)}</span>}
        {!list && used && <span className="mb-badge mb-badge--used">On the timeline</span>}
        {!list && colour && colour !== "transparent" && <span className="mb-label-dot" style={{ background: colour }} />}
        {!list && skim !== null && <span className="mb-skim" style={{ left: `${skim * 100}%` }} />}
        {proxying !== undefined && (
          <span className="mb-progress" role="progressbar" aria-label="Making an optimised copy" aria-valuenow={Math.round(proxying * 100)}>
            <span style={{ width: `${Math.round(proxying * 100)}%` }} />
          </span>
        )}
      </span>
      {renaming ? (
        <RenameField value={stem(asset.name)} onDone={onRenamed} />
      ) : (
        <span className="mb-name">
          {list && colour && colour !== "transparent" && <span className="mb-label-dot is-inline" style={{ background: colour }} />}
          <span className="mb-name__text">{asset.name}</span>
          {list && details && <small className="mb-details">{details}</small>}
        </span>
      )}
      {list && <span className="mb-col">{length}</span>}
      {list && <span className="mb-col mb-col--wide">{formatText(asset)}</span>}
      {list && (
        <span className="mb-col mb-col--kind">{used ? "On the timeline" : <Icon name={sound ? "music" : asset.kind === "image" ? "image" : "film"} size={14} />}</span>
      )}
      {big && !list && (
        <span
          className="mb-add"
          {...tooltipProps("Add to the end", "E")}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            placeAssets([asset.id], null, null);
          }}
        >
          <Icon name="add" size={14} />
        </span>
      )}
    </div>
  );
}

/** A name field: Enter or leaving commits, Escape cancels (answers null). */
function RenameField({ value, onDone }: { value: string; onDone: (name: string | null) => void }) {
  const [text, setText] = useState(value);
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  return (
    <input
      className="fen-input mb-rename"
      aria-label="Name"
      autoFocus
      value={text}
      onPointerDown={(e) => e.stopPropagation()}
      onChange={(e) => setText(e.currentTarget.value)}
      onFocus={(e) => e.currentTarget.select()}
      onBlur={() => finish(text)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(text);
        else if (e.key === "Escape") finish(null);
      }}
    />
  );
}

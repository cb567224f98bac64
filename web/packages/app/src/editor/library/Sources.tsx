// What lies outside the project: the Photos library, the user's folders, free stock and music.
// Items show as tiles or rows over the catalogue's pagers; dragging one carries an outside
// payload that the timeline fetches on drop, and a click fetches it and adds it.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import {
  currentCatalogue,
  placeholderArt,
  useCatalogueList,
  type LibraryItem,
  type LibrarySourceKind,
  type MediaKind,
  type Pager,
  type StockItem,
} from "../../catalogue/catalogue";
import { Icon } from "../../kit/Icon";
import { SearchField } from "../../kit/controls";
import { toast } from "../../kit/toast";
import { tooltipProps } from "../../kit/tooltip";
import { durationText } from "../media/view";
import { addUnderClips } from "../../project/importing";
import { applyEdit } from "../store";
import { Chips } from "./Browsers";
import { dropExternal, startLibraryDrag, type ExternalPayload } from "./drag";
import { VirtualGrid } from "./VirtualGrid";
import type { GridOptions } from "./grid";
import { isolate, Name } from "../../kit/bidi";

/** The value once it has stayed the same for `ms` (searches wait for the typing to pause). */
function useSettled<T>(value: T, ms = 300): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return settled;
}

/** A pager's current state, re-rendering on every change; the first page is asked for at once. */
function usePager<T>(pager: Pager<T>): Pager<T> {
  const version = useRef(0);
  useSyncExternalStore(
    (listener) =>
      pager.subscribe(() => {
        version.current += 1;
        listener();
      }),
    () => version.current,
  );
  useEffect(() => {
    if (pager.items.length === 0 && !pager.done && !pager.loading) void pager.more();
  }, [pager]);
  return pager;
}

/** Asks for the next page when the end of the list comes into view. */
function MoreSentinel<T>({ pager }: { pager: Pager<T> }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || pager.done) return;
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && !pager.loading && !pager.done) void pager.more();
      },
      { rootMargin: "400px" },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [pager, pager.done, pager.items.length]);
  return <div ref={ref} className="lib-sentinel" aria-hidden />;
}

/** The picture of a pager item once it arrives; the placeholder meanwhile. */
function PagerThumb<T>({ pager, item, fallback }: { pager: Pager<T>; item: T; fallback: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    pager.thumb(item).then(
      (u) => live && setUrl(u),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [pager, item]);
  return url ? (
    <img src={url} alt="" draggable={false} crossOrigin="anonymous" />
  ) : (
    <span className="lib-tile__fill" style={{ background: fallback }} />
  );
}

// Tiles of a 16:10 picture over a line of name, as wide as fit at 112 pixels or more.
const MEDIA_GRID: GridOptions = { padding: 0, minCell: 112, aspect: 10 / 16, footer: 22 };

const KIND_ICON: Record<MediaKind, string> = { image: "image", video: "film", audio: "music" };

/** A tile of an outside item: a press that moves becomes a drag, a click adds it to the end. */
function OutsideTile<T>({
  pager,
  item,
  name,
  kind,
  duration,
  tooltip,
  payload,
}: {
  pager: Pager<T>;
  item: T;
  name: string;
  kind: MediaKind;
  duration?: number;
  tooltip: string;
  payload: ExternalPayload;
}) {
  return (
    <button
      type="button"
      className="lib-tile lib-tile--media"
      aria-label={name}
      data-drag="external"
      onPointerDown={(e) => startLibraryDrag(e, payload, { label: name, icon: KIND_ICON[kind] })}
      onClick={() => void dropExternal(payload, null, null)}
      {...tooltipProps(tooltip)}
    >
      <span className="lib-tile__art">
        <PagerThumb pager={pager} item={item} fallback={placeholderArt(name, true)} />
        {kind === "video" && duration ? <span className="lib-tile__time">{durationText(duration)}</span> : null}
      </span>
      <span className="lib-tile__name">{name}</span>
    </button>
  );
}

const stemOf = (name: string) => name.replace(/\.[^.]*$/, "") || name;

function libraryPayload(item: LibraryItem): ExternalPayload {
  return {
    kind: "external",
    mediaKind: item.kind,
    label: stemOf(item.name),
    resolve: (onProgress) => currentCatalogue().useItems([item], onProgress),
  };
}

function stockPayload(item: StockItem): ExternalPayload {
  return {
    kind: "external",
    mediaKind: item.kind,
    label: item.title,
    resolve: async (onProgress) => [await currentCatalogue().downloadStock(item, onProgress)],
  };
}

/** The pager's state as a sentence, when it has one to say. */
function PagerNote<T>({ pager, loadingText, emptyText }: { pager: Pager<T>; loadingText: string; emptyText: string }) {
  if (pager.items.length > 0) return pager.loading ? <p className="lib-empty">{loadingText}</p> : null;
  if (pager.loading || !pager.done)
    return pager.error ? <p className="lib-empty">{pager.error}</p> : <p className="lib-empty">{loadingText}</p>;
  if (pager.error) return <p className="lib-empty">{pager.error}</p>;
  return pager.done ? <p className="lib-empty">{emptyText}</p> : null;
}

/** Reloads a library pager while its source is read and when its files change (at most twice a second). */
function useLibraryRefresh(pager: Pager<LibraryItem>): void {
  useEffect(() => {
    const refresh = (pager as { refresh?: () => Promise<void> }).refresh;
    if (!refresh) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const soon = () => {
      timer ??= setTimeout(() => {
        timer = null;
        void refresh.call(pager);
      }, 500);
    };
    const offs: (() => void)[] = [];
    let gone = false;
    const keep = (p: Promise<() => void>) =>
      p.then(
        (off) => (gone ? off() : offs.push(off)),
        () => {},
      );
    void keep(backend.onLibraryProgress(soon));
    void keep(backend.onLibraryChanged(soon));
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
      offs.forEach((off) => off());
    };
  }, [pager]);
}

/** Photos and Files: the library sources of this computer. */
export function LibrarySourceBrowser({ source }: { source: Exclude<LibrarySourceKind, "icloud"> }) {
  const catalogue = currentCatalogue();
  const albums = useCatalogueList(`albums:${source}`, () => catalogue.albums(source));
  const notice = useCatalogueList(`notice:${source}`, async () => [await catalogue.sourceNotice(source)]);
  const [album, setAlbum] = useState("");
  const [query, setQuery] = useState("");
  const chosen = albums.data.some((a) => a.id === album) ? album : (albums.data[0]?.id ?? "");
  const search = useSettled(query.trim());
  const pager = useMemo(
    () => catalogue.sourcePager(source, source === "photos" ? chosen || "all" : chosen, search),
    // A new pager for every source, album, search and list of albums (a folder added or removed).
    [catalogue, source, chosen, search, albums.data],
  );
  const items = usePager(pager);
  useLibraryRefresh(pager);
  const addFolder = async () => {
    try {
      const known = new Set(albums.data.map((a) => a.id));
      if (await catalogue.connectSource(source)) {
        // The folder just added is the one shown.
        const added = (await catalogue.albums(source)).find((a) => !known.has(a.id));
        if (added) setAlbum(added.id);
        albums.reload();
        toast("Fennlow is watching that folder.", { tone: "success" });
      }
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    }
  };
  const stopWatching = async (id: string) => {
    try {
      await catalogue.removeAlbum(source, id);
      albums.reload();
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    }
  };
  const current = albums.data.find((a) => a.id === chosen);
  const text = notice.data[0] ?? "";
  return (
    <div className="lib-browser" aria-label={source === "photos" ? "Photos" : "Files"} role="region">
      {text !== "" && <p className="lib-notice">{text}</p>}
      <div className="lib-row">
        <SearchField value={query} onChange={setQuery} placeholder="Search files" />
        {source === "folder" && (
          <button
            type="button"
            className="fen-btn fen-btn--secondary fen-btn--s"
            onClick={() => void addFolder()}
            {...tooltipProps("Watch a folder: new files show up here by themselves")}
          >
            <Icon name="add" size={14} />
            <span>Add folder</span>
          </button>
        )}
      </div>
      {albums.data.length > 1 && (
        <Chips value={chosen} options={albums.data.map((a) => ({ id: a.id, name: a.name }))} onChange={setAlbum} label="Albums" />
      )}
      {source === "folder" && current?.removable !== false && current && (
        <button type="button" className="lib-link" onClick={() => void stopWatching(current.id)}>
          Stop watching <Name>{current.name}</Name>
        </button>
      )}
      <VirtualGrid
        items={items.items}
        itemKey={(item) => item.id}
        label={source === "photos" ? "Photos" : "Your files"}
        options={MEDIA_GRID}
        onOpen={(item) => void dropExternal(libraryPayload(item), null, null)}
        render={(item) => (
          <OutsideTile
            pager={items}
            item={item}
            name={item.name}
            kind={item.kind}
            duration={item.duration}
            tooltip={item.inCloud ? "In iCloud: downloads when you use it" : "On this computer"}
            payload={libraryPayload(item)}
          />
        )}
      />
      <PagerNote
        pager={items}
        loadingText="Reading your files"
        emptyText={query.trim() ? `Nothing matches “${query.trim()}”.` : "Add a folder to see its files here."}
      />
      <MoreSentinel pager={items} />
    </div>
  );
}

const STOCK_KINDS = [
  { id: "video" as const, name: "Video" },
  { id: "image" as const, name: "Photos" },
  { id: "audio" as const, name: "Music" },
];

/** Free stock: video, photos and music from the service's stock search. */
export function StockBrowser({ kinds = STOCK_KINDS }: { kinds?: readonly { id: MediaKind; name: string }[] }) {
  const [kind, setKind] = useState<MediaKind>(kinds[0].id);
  const [query, setQuery] = useState("");
  const catalogue = currentCatalogue();
  const search = useSettled(query);
  const pager = useMemo(() => catalogue.stockPager(kind, search), [catalogue, kind, search]);
  const items = usePager(pager);
  return (
    <div className="lib-browser" aria-label="Free stock" role="region">
      <SearchField value={query} onChange={setQuery} placeholder="Search free stock" />
      {kinds.length > 1 && <Chips value={kind} options={kinds} onChange={setKind} label="Kind of stock" />}
      {kind === "audio" ? (
        <MusicRows pager={items} />
      ) : (
        <VirtualGrid
          items={items.items}
          itemKey={(item) => item.id}
          label="Free stock"
          options={MEDIA_GRID}
          onOpen={(item) => void dropExternal(stockPayload(item), null, null)}
          render={(item) => (
            <OutsideTile
              pager={items}
              item={item}
              name={item.title}
              kind={item.kind}
              duration={item.duration}
              tooltip={`Download and add: ${[item.author, item.provider].filter(Boolean).join(" · ")}`}
              payload={stockPayload(item)}
            />
          )}
        />
      )}
      <PagerNote pager={items} loadingText="Searching" emptyText={`Nothing matches “${query.trim()}”.`} />
      <MoreSentinel pager={items} />
    </div>
  );
}

// --- Music ---------------------------------------------------------------------------------------

/** One preview plays at a time, page-wide. */
const player: { audio: HTMLAudioElement | null; id: string | null; listeners: Set<() => void> } = {
  audio: null,
  id: null,
  listeners: new Set(),
};

function setPlaying(id: string | null): void {
  player.id = id;
  for (const l of [...player.listeners]) l();
}

function usePlayingId(): string | null {
  return useSyncExternalStore(
    (l) => {
      player.listeners.add(l);
      return () => player.listeners.delete(l);
    },
    () => player.id,
  );
}

const previews = new Map<string, Promise<string | null>>();
function previewOf(item: StockItem): Promise<string | null> {
  let p = previews.get(item.id);
  if (!p) {
    p = currentCatalogue()
      .previewStock(item)
      .catch(() => null);
    previews.set(item.id, p);
  }
  return p;
}

async function togglePreview(item: StockItem, setLoading: (on: boolean) => void): Promise<void> {
  if (player.id === item.id) {
    player.audio?.pause();
    setPlaying(null);
    return;
  }
  player.audio?.pause();
  setLoading(true);
  const url = await previewOf(item);
  setLoading(false);
  if (!url) {
    toast("That track has no preview.");
    return;
  }
  const audio = new Audio();
  audio.crossOrigin = "anonymous";
  audio.src = url;
  audio.onended = () => player.audio === audio && setPlaying(null);
  player.audio = audio;
  setPlaying(item.id);
  audio.play().catch(() => player.audio === audio && setPlaying(null));
}

/** Downloads a track, adds it and places it at the start under the clips. */
export async function addMusicUnder(item: StockItem): Promise<boolean> {
  const payload = stockPayload(item);
  try {
    const assets = await payload.resolve(() => {});
    let changed = false;
    for (const asset of assets) {
      changed = applyEdit((p) => addUnderClips(p, asset), "Add music") || changed;
    }
    if (changed) toast(`${isolate(item.title)} added under your clips.`, { tone: "success" });
    return changed;
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
    return false;
  }
}

function MusicRow({ item }: { item: StockItem }) {
  const playing = usePlayingId() === item.id;
  const [loading, setLoading] = useState(false);
  const [adding, setAdding] = useState(false);
  const details = [item.mood, item.author, item.provider].filter((x) => x !== undefined && x !== "").join(" · ");
  const payload = stockPayload(item);
  return (
    <li
      className="music-row"
      data-drag="external"
      aria-label={item.title}
      onPointerEnter={() => void previewOf(item)}
      onPointerDown={(e) => {
        if ((e.target as Element).closest("button")) return;
        startLibraryDrag(e, payload, { label: item.title, icon: "music" });
      }}
    >
      <button
        type="button"
        className="music-row__play"
        aria-label={loading ? "Loading the preview" : playing ? "Stop preview" : "Preview"}
        {...tooltipProps(playing ? "Stop preview" : "Preview")}
        onClick={() => void togglePreview(item, setLoading)}
      >
        <Icon name={loading ? "clock" : playing ? "stop" : "play"} size={14} />
      </button>
      <span className="music-row__text">
        <span className="music-row__title">{item.title}</span>
        {details && <small className="music-row__details">{details}</small>}
      </span>
      <span className="music-row__length">{item.duration ? durationText(item.duration) : ""}</span>
      <button
        type="button"
        className="music-row__add"
        aria-label={`Add ${item.title}`}
        disabled={adding}
        {...tooltipProps("Download and add")}
        onClick={async () => {
          setAdding(true);
          await addMusicUnder(item);
          setAdding(false);
        }}
      >
        <Icon name="add" size={14} />
      </button>
    </li>
  );
}

function MusicRows({ pager }: { pager: Pager<StockItem> }) {
  return (
    <ul className="music-list" aria-label="Music">
      {pager.items.map((item) => (
        <MusicRow key={item.id} item={item} />
      ))}
    </ul>
  );
}

/** The Music drawer's catalogue list: a search over the free music of the stock service. */
export function MusicCatalogue() {
  const [query, setQuery] = useState("");
  const catalogue = currentCatalogue();
  const search = useSettled(query);
  const pager = useMemo(() => catalogue.stockPager("audio", search), [catalogue, search]);
  const items = usePager(pager);
  return (
    <div className="lib-browser" role="region" aria-label="Free music">
      <SearchField value={query} onChange={setQuery} placeholder="Search free music" />
      <MusicRows pager={items} />
      <PagerNote pager={items} loadingText="Searching" emptyText={`Nothing matches “${query.trim()}”.`} />
      <MoreSentinel pager={items} />
    </div>
  );
}

// The browsable lists of the Library panel and the easy workspace's drawers: effects,
// transitions, titles and shapes, templates, looks, stickers and sound effects. A click applies
// or adds the item; dragging it carries a payload the timeline takes.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { default_grade, grade_key, templates as engineTemplates, type Grade, type Template, type TemplateCategory } from "@fennlow/engine";
import {
  currentCatalogue,
  stickerMatches,
  useCatalogueList,
  type EffectEntry,
  type LookEntry,
  type ShapeEntry,
  type StickerEntry,
  type TransitionEntry,
} from "../../catalogue/catalogue";
import { placeholderArt } from "../../catalogue/catalogue";
import { Icon } from "../../kit/Icon";
import { SearchField } from "../../kit/controls";
import { tooltipProps } from "../../kit/tooltip";
import { toast } from "../../kit/toast";
import { errorMessage } from "../../backend/errors";
import { useEditor } from "../store";
import {
  addShapeEntry,
  addStickerEntry,
  addTitle,
  applyEffect,
  applyLook,
  applyTransition,
  firstSelectedClip,
  placeTemplate,
} from "./apply";
import { startLibraryDrag, type DragGhost, type LibraryPayload } from "./drag";
import { TITLE_PRESETS, type TitlePreset } from "./presets";
import { backend } from "../../backend/backend";
import { effectKey, lookKey, middleFrame, sampleAsset, thumbStore, transitionKey, useThumb, type ThumbJob } from "./thumbs";
import { mediaCache, useMediaCache } from "../../project/media_cache";
import { VirtualGrid } from "./VirtualGrid";
import type { GridOptions } from "./grid";
import "./library.css";
import { isolate } from "../../kit/bidi";

// The pictures kept across runs live in the native text store.
thumbStore(backend);

// Tiles as wide as fit at 112 pixels or more, a 16:9 picture over a line of name.
const TILE_GRID: GridOptions = { padding: 0, minCell: 112, aspect: 9 / 16, footer: 22 };
// Stickers: square pictures without names.
const STICKER_GRID: GridOptions = { padding: 0, minCell: 64, aspect: 1, footer: 0 };

interface TileProps {
  name: string;
  tooltip: string;
  picture?: ReactNode;
  badge?: string;
  marked?: boolean;
  onClick: () => void;
  payload?: LibraryPayload;
  ghost?: DragGhost;
}

/** One item: a picture, a name, an optional badge; click to use, drag to place. */
export function ItemTile({ name, tooltip, picture, badge, marked, onClick, payload, ghost }: TileProps) {
  return (
    <button
      type="button"
      className={`lib-tile${marked ? " is-marked" : ""}`}
      aria-label={name}
      aria-pressed={marked}
      data-drag={payload ? payload.kind : undefined}
      onPointerDown={payload ? (e) => startLibraryDrag(e, payload, ghost ?? { label: name }) : undefined}
      onClick={onClick}
      {...tooltipProps(tooltip)}
    >
      <span className="lib-tile__art">{picture}</span>
      <span className="lib-tile__name">{name}</span>
      {badge && <span className="lib-tile__badge">{badge}</span>}
    </button>
  );
}

/**
 * The project's picture that effect and look previews are drawn on: the middle filmstrip frame
 * of the selected clip, else of the first video clip; "" for the sample picture.
 */
function useSampleFrame(wanted = true): string {
  const asset = useEditor((s) => (wanted && s.project ? sampleAsset(s.project, s.selection) : undefined));
  const frames = useMediaCache((st) =>
    asset && Object.prototype.hasOwnProperty.call(st.thumbs, asset.id) ? st.thumbs[asset.id] : undefined,
  );
  useEffect(() => {
    if (asset) mediaCache.requestFilmstrip(asset);
  }, [asset]);
  return middleFrame(frames);
}

/** A rendered preview; until it comes, the one on the sample picture (`standIn`) if drawn, else a gradient. */
function Rendered({ thumbKey, job, fallback, standIn }: { thumbKey: string; job: ThumbJob; fallback: string; standIn?: string }) {
  const url = useThumb(thumbKey, job) ?? (standIn ? thumbStore().get(standIn) : undefined);
  return url ? (
    <img src={url} alt="" width={160} height={90} draggable={false} data-thumb={thumbKey} />
  ) : (
    <span className="lib-tile__fill" style={{ background: fallback }} />
  );
}

export function Chips<V extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: V;
  options: readonly { id: V; name: string }[];
  onChange: (v: V) => void;
  label: string;
}) {
  return (
    <div className="lib-chips" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button key={o.id} type="button" role="radio" aria-checked={o.id === value} className="lib-chip" onClick={() => onChange(o.id)}>
          {o.name}
        </button>
      ))}
    </div>
  );
}

const matches = (name: string, query: string) => name.toLowerCase().includes(query.trim().toLowerCase());

function categoriesOf<T extends { category: string; categoryName: string }>(list: readonly T[]) {
  const seen = new Map<string, string>();
  for (const e of list) if (!seen.has(e.category)) seen.set(e.category, e.categoryName);
  return [{ id: "all", name: "All" }, ...[...seen].map(([id, name]) => ({ id, name }))];
}

function Empty({ text }: { text: string }) {
  return <p className="lib-empty">{text}</p>;
}

/** Picture or sound effects with search and category chips. */
export function EffectsBrowser({ audio = false }: { audio?: boolean }) {
  const { data } = useCatalogueList<EffectEntry>(audio ? "audio-effects" : "effects", () =>
    audio ? currentCatalogue().audioEffects() : currentCatalogue().effects(),
  );
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState("all");
  // Sound effects show icons: no picture to draw them on.
  const frame = useSampleFrame(!audio);
  const shown = data.filter((e) => (category === "all" || e.category === category) && matches(e.name, query));
  return (
    <div className="lib-browser">
      <SearchField value={query} onChange={setQuery} placeholder={audio ? "Search audio effects" : "Search effects"} />
      <Chips value={category} options={categoriesOf(data)} onChange={setCategory} label="Categories" />
      <VirtualGrid
        items={shown}
        itemKey={(e) => e.id}
        label={audio ? "Audio effects" : "Effects"}
        options={TILE_GRID}
        onOpen={(e) => applyEffect(e, audio)}
        render={(e) => (
          <ItemTile
            name={e.name}
            tooltip={`${e.name}: click to add to the selected clip`}
            picture={
              audio ? (
                <span className="lib-tile__icon">
                  <Icon name={e.icon} size={22} />
                </span>
              ) : (
                <Rendered
                  thumbKey={effectKey(e.id, frame)}
                  job={{ kind: "effect", effectId: e.id, frame }}
                  fallback={placeholderArt(e.id)}
                  standIn={effectKey(e.id)}
                />
              )
            }
            onClick={() => applyEffect(e, audio)}
            payload={{ kind: "effect", effectId: e.id, audio }}
            ghost={{ label: e.name, icon: e.icon }}
          />
        )}
      />
      {shown.length === 0 && data.length > 0 && <Empty text={`No effect called “${query}”.`} />}
    </div>
  );
}

export function TransitionsBrowser() {
  const { data } = useCatalogueList<TransitionEntry>("transitions", () => currentCatalogue().transitions());
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState("all");
  const selectedKind = useEditor((s) => {
    const clip = s.project ? firstSelectedClip(s.project) : undefined;
    return clip?.transitionIn?.kind;
  });
  const shown = data.filter((t) => (category === "all" || t.category === category) && matches(t.name, query));
  return (
    <div className="lib-browser">
      <SearchField value={query} onChange={setQuery} placeholder="Search transitions" />
      <Chips value={category} options={categoriesOf(data)} onChange={setCategory} label="Categories" />
      <VirtualGrid
        items={shown}
        itemKey={(t) => t.id}
        label="Transitions"
        options={TILE_GRID}
        onOpen={(t) => applyTransition(t)}
        render={(t) => (
          <ItemTile
            name={t.name}
            marked={t.engineKind === selectedKind}
            tooltip={`${t.name}${t.author ? ` by ${t.author}` : ""}: drop on a cut, or click to add to the selected clip`}
            picture={
              <Rendered
                thumbKey={transitionKey(t.engineKind)}
                job={{ kind: "transition", transition: t.engineKind }}
                fallback={placeholderArt(t.id, true)}
              />
            }
            onClick={() => applyTransition(t)}
            payload={{ kind: "transition", transitionId: t.id }}
            ghost={{ label: t.name, icon: "transition" }}
          />
        )}
      />
      {shown.length === 0 && data.length > 0 && <Empty text={`No transition called “${query}”.`} />}
    </div>
  );
}

function TitleArt({ preset }: { preset: TitlePreset }) {
  const s = preset.style;
  const size = Math.max(11, Math.min(22, (s.size ?? 72) / 5));
  const style = {
    fontWeight: s.weight,
    fontStyle: s.italic ? "italic" : undefined,
    fontSize: size,
    color: s.colour ?? "#FFFFFF",
    letterSpacing: s.letterSpacing ? s.letterSpacing / 4 : undefined,
    textShadow: s.shadow ? `${s.shadow.x / 4}px ${s.shadow.y / 4}px ${s.shadow.blur / 4}px ${s.shadow.colour}` : undefined,
    WebkitTextStroke: s.stroke ? `${Math.max(1, s.stroke.width / 4)}px ${s.stroke.colour}` : undefined,
    background: s.background ? s.background.colour : undefined,
    borderRadius: s.background ? s.background.radius / 3 : undefined,
    padding: s.background ? "2px 8px" : undefined,
  };
  return (
    <span className="lib-tile__title">
      <span style={style}>{preset.text}</span>
    </span>
  );
}

export function TitlePresets() {
  return (
    <div className="lib-grid" role="group" aria-label="Title styles">
      {TITLE_PRESETS.map((p) => (
        <ItemTile
          key={p.name}
          name={p.name}
          tooltip={`${p.name}: click to add at the playhead`}
          picture={<TitleArt preset={p} />}
          onClick={() => addTitle(p.text, p.style)}
          payload={{ kind: "text", text: p.text, style: p.style }}
          ghost={{ label: p.name, icon: "text" }}
        />
      ))}
    </div>
  );
}

export function ShapesGrid() {
  const { data } = useCatalogueList<ShapeEntry>("shapes", () => currentCatalogue().shapes());
  return (
    <div className="lib-grid" role="group" aria-label="Shapes">
      {data.map((s) => (
        <ItemTile
          key={s.kind}
          name={s.name}
          tooltip={`${s.name}: click to add at the playhead`}
          picture={<img className="lib-tile__svg" src={s.picture} alt="" draggable={false} />}
          onClick={() => addShapeEntry(s)}
          payload={{ kind: "shape", shape: s.kind, name: s.name }}
          ghost={{ label: s.name, art: s.picture, icon: "shape" }}
        />
      ))}
    </div>
  );
}

export const TEMPLATE_CATEGORIES: readonly { id: TemplateCategory; name: string }[] = [
  { id: "text", name: "Text" },
  { id: "intro", name: "Intros" },
  { id: "outro", name: "Outros" },
  { id: "social", name: "Social" },
];

export function TemplatesGrid({ category }: { category: TemplateCategory }) {
  const list = engineTemplates.filter((t: Template) => t.category === category);
  return (
    <div className="lib-grid" role="group" aria-label="Templates">
      {list.map((t) => (
        <ItemTile
          key={t.id}
          name={t.name}
          tooltip={`${t.name}: ${t.hint}`}
          picture={
            <span className="lib-tile__fill lib-tile__fill--label" style={{ background: placeholderArt(t.id, true) }}>
              <Icon name="template" size={22} />
            </span>
          }
          onClick={() => placeTemplate(t)}
        />
      ))}
    </div>
  );
}

/** The Titles tab: styles, then templates by category, then shapes. */
export function TitlesBrowser() {
  const [category, setCategory] = useState<TemplateCategory>("text");
  return (
    <div className="lib-browser">
      <h3 className="lib-heading">Styles</h3>
      <TitlePresets />
      <h3 className="lib-heading">Templates</h3>
      <Chips value={category} options={TEMPLATE_CATEGORIES} onChange={setCategory} label="Template categories" />
      <TemplatesGrid category={category} />
      <h3 className="lib-heading">Shapes</h3>
      <ShapesGrid />
    </div>
  );
}

function LookArt({ look, frame }: { look: LookEntry; frame: string }) {
  const grade = useMemo(() => ({ ...default_grade(), lut: { ...look.lut } }) as Grade, [look]);
  const key = grade_key(grade);
  return (
    <Rendered
      thumbKey={lookKey(key, frame)}
      job={{ kind: "look", grade, frame }}
      fallback={placeholderArt(look.id)}
      standIn={lookKey(key)}
    />
  );
}

export function LooksBrowser() {
  const { data, reload } = useCatalogueList<LookEntry>("looks", () => currentCatalogue().looks());
  const [query, setQuery] = useState("");
  const frame = useSampleFrame();
  const shown = data.filter((l) => matches(l.name, query));
  const importLut = async () => {
    try {
      const entry = await currentCatalogue().importLut();
      if (entry) {
        reload();
        toast(`${isolate(entry.name)} added to your looks.`, { tone: "success" });
      }
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    }
  };
  return (
    <div className="lib-browser">
      <div className="lib-row">
        <SearchField value={query} onChange={setQuery} placeholder="Search looks" />
        <button type="button" className="fen-btn fen-btn--secondary fen-btn--s" onClick={() => void importLut()}>
          <Icon name="import" size={14} />
          <span>Import LUT</span>
        </button>
      </div>
      <VirtualGrid
        items={shown}
        itemKey={(l) => l.id}
        label="Looks"
        options={TILE_GRID}
        onOpen={(l) => applyLook(l)}
        render={(l) => (
          <ItemTile
            name={l.name}
            badge={l.imported ? "Yours" : undefined}
            tooltip={`${l.name}: click to give the selected clip this look`}
            picture={
              l.lut.kind === "look" ? (
                <LookArt look={l} frame={frame} />
              ) : (
                <span className="lib-tile__fill" style={{ background: placeholderArt(l.id) }} />
              )
            }
            onClick={() => applyLook(l)}
          />
        )}
      />
      {shown.length === 0 && data.length > 0 && <Empty text={`No look called “${query}”.`} />}
    </div>
  );
}

export function StickersBrowser() {
  const { data: sets } = useCatalogueList("sticker-sets", () => currentCatalogue().stickerSets());
  const [set, setSet] = useState("twemoji");
  const { data } = useCatalogueList<StickerEntry>(`stickers:${set}`, () => currentCatalogue().stickers(set));
  const [query, setQuery] = useState("");
  const shown = useMemo(() => data.filter((s) => stickerMatches(s, query)), [data, query]);
  return (
    <div className="lib-browser">
      <SearchField value={query} onChange={setQuery} placeholder="Search stickers" />
      <Chips value={set} options={sets.map((s) => ({ id: s.id, name: s.name }))} onChange={setSet} label="Sticker sets" />
      <VirtualGrid
        items={shown}
        itemKey={(s) => s.id}
        label="Stickers"
        className="lib-grid--small"
        options={STICKER_GRID}
        onOpen={(s) => addStickerEntry(s)}
        render={(s) => (
          <ItemTile
            name={s.name}
            tooltip={`${s.name}: click to add at the playhead`}
            picture={<img className="lib-tile__svg" src={s.src} alt="" loading="lazy" draggable={false} />}
            onClick={() => addStickerEntry(s)}
            payload={{ kind: "sticker", set: s.set, stickerId: s.id, name: s.name }}
            ghost={{ label: s.name, art: s.src, icon: "sticker" }}
          />
        )}
      />
      {query !== "" && shown.length === 0 && <Empty text={`No stickers match “${query}”`} />}
    </div>
  );
}

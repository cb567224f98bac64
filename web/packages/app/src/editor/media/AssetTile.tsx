// One asset in the media browser, as a tile or a list row: its picture (skimmed along a video's
// filmstrip under the pointer), length, labels and the progress of an optimised copy. Pictures are
// asked for once the tile comes near the visible area.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { colour_labels, type Asset } from "@fennlow/engine";
import { currentProxy } from "@fennlow/preview";
import { Icon } from "../../kit/Icon";
import { tooltipProps } from "../../kit/tooltip";
import { placeAssets } from "../../project/importing";
import { mediaCache, useMediaCache } from "../../project/media_cache";
import { RenameField } from "./RenameField";
import { durationText, formatText, stem } from "./view";

const labelColour = (id: string | undefined) => colour_labels.find((l) => l.id === id)?.colour;

export function AssetTile({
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
  if (skim !== null && asset.kind === "video" && frames.length > 0)
    picture = frames[Math.min(frames.length - 1, Math.floor(skim * frames.length))];
  else picture = posterUrl ?? (frames.length > 0 ? frames[Math.floor(frames.length / 3)] : undefined);

  const length = asset.kind === "image" ? "Still" : probing ? "" : durationText(asset.duration);
  const details = [currentProxy(asset) ? "Optimised" : "", asset.codec ? asset.codec.toUpperCase() : "", asset.note ?? ""]
    .filter((x) => x !== "")
    .join(" · ");
  const colour = labelColour(asset.label);
  // The tile's name holds every word it shows, in the order it shows them (a user who says what
  // they see reaches it): the file name, then a row's columns or a tile's badges. The spaces
  // between the parts keep their words apart for whatever reads the text.
  const badgeTime = !probing && asset.kind !== "image" ? durationText(asset.duration) : "";
  const shown = (list ? [asset.name, details, length, formatText(asset)] : [asset.name, badgeTime])
    .concat(used ? ["On the timeline"] : [])
    .filter((x) => x !== "")
    .join(", ");

  return (
    <div
      ref={ref}
      role="button"
      tabIndex={0}
      aria-label={shown}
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
      {/* The name comes first, as a screen reader reads the tile; the picture is drawn above it. */}
      {renaming ? (
        <RenameField value={stem(asset.name)} onDone={onRenamed} />
      ) : (
        <span className="mb-name">
          {list && colour && colour !== "transparent" && <span className="mb-label-dot is-inline" style={{ background: colour }} />}
          <span className="mb-name__text">{asset.name}</span>{" "}
          {list && details && (
            <small className="mb-details" aria-hidden>
              {details}
            </small>
          )}
        </span>
      )}{" "}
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
        {!list && badgeTime !== "" && (
          <span className="mb-badge mb-badge--time" aria-hidden>
            {badgeTime}
          </span>
        )}{" "}
        {!list && used && (
          <span className="mb-badge mb-badge--used" aria-hidden>
            On the timeline
          </span>
        )}
        {!list && colour && colour !== "transparent" && <span className="mb-label-dot" style={{ background: colour }} />}
        {!list && skim !== null && <span className="mb-skim" style={{ left: `${skim * 100}%` }} />}
        {proxying !== undefined && (
          <span className="mb-progress" role="progressbar" aria-label="Making an optimised copy" aria-valuenow={Math.round(proxying * 100)}>
            <span style={{ width: `${Math.round(proxying * 100)}%` }} />
          </span>
        )}
      </span>{" "}
      {list && (
        <span className="mb-col" aria-hidden>
          {length}
        </span>
      )}{" "}
      {list && (
        <span className="mb-col mb-col--wide" aria-hidden>
          {formatText(asset)}
        </span>
      )}{" "}
      {list && (
        <span className="mb-col mb-col--kind" aria-hidden>
          {used ? "On the timeline" : <Icon name={sound ? "music" : asset.kind === "image" ? "image" : "film"} size={14} />}
        </span>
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

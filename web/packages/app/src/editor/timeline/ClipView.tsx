// One clip on the timeline: its body, labels, fades, and inside the part that is in view its
// filmstrip and waveform from the page caches, and its keyframe rows when it is the one selected.
// Memoised on plain values so a drag re-renders only the clips that change: the track is
// compared by what a clip draws from it, since an edit on a track gives it a new object.
import { memo, useEffect, useLayoutEffect, useRef } from "react";
import { sticker_url, type Asset, type Clip, type Sticker, type Track } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { mediaCache, useMediaCache } from "../../project/media_cache";
import { seek } from "../store";
import { pause } from "../../viewer/playback";
import { filmstripFrames } from "@fennlow/preview";
import { filmstripTiles, keyframeRows, showsFilmstrip, showsWaveform, stickerTiles, UNDER_STRIP, waveBars, visibleSpan } from "./drawing";
import { BARE_PIXELS, clipKindWith, sameClipProps, type ClipKind, type TimelineWorkspace } from "./geometry";
import { cancelDraw, drawLater } from "./waveQueue";
import { prefsStore } from "../../prefs/prefs";

function baseName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export interface ClipViewProps {
  workspace: TimelineWorkspace;
  track: Track;
  clip: Clip;
  asset: Asset | undefined;
  zoom: number;
  selected: boolean;
  dropped: boolean;
  missing: boolean;
  /** Height of the clip's body, without keyframe rows. */
  bodyHeight: number;
  /** The rendered window in content pixels: contents draw only inside it. */
  winFrom: number;
  winTo: number;
  /** Where a lifted clip is drawn while a move runs (content pixels), else undefined. */
  liftedLeft?: number;
  showRows: boolean;
}

export const ClipView = memo(function ClipView(props: ClipViewProps) {
  const { workspace, track, clip, asset, zoom, selected, dropped, missing, bodyHeight, winFrom, winTo, liftedLeft, showRows } = props;
  const kind: ClipKind = clipKindWith(track, clip, asset);
  const effects = (clip.effects ?? []).filter((f) => (f as { enabled?: boolean }).enabled !== false).length;
  const name = clip.text ? ((clip.text as { text?: string }).text ?? clip.name) : baseName(clip.name || "Clip");
  const left = liftedLeft ?? clip.start * zoom;
  const width = Math.max(2, clip.duration * zoom);
  // Too narrow for anything inside it to show: the body alone.
  const bare = width < BARE_PIXELS;
  const span = bare ? null : visibleSpan(left, width, winFrom, winTo);
  const wave = showsWaveform(track, clip, asset, missing, workspace);
  const strip = showsFilmstrip(asset, missing) && track.kind !== "audio";
  const waveHeight = track.kind === "audio" ? Math.max(8, bodyHeight - 16) : UNDER_STRIP;
  const stripHeight = bodyHeight - (wave ? UNDER_STRIP : 0);
  const rows = showRows ? keyframeRows(clip) : [];
  return (
    <div
      className={`timeline-clip tl-clip is-${kind}${selected ? " is-selected" : ""}${dropped ? " is-dropped" : ""}${missing ? " is-missing" : ""}${liftedLeft !== undefined ? " is-lifted" : ""}`}
      style={{ left, width, background: kind === "colour" ? clip.colour : undefined }}
      data-clip={clip.id}
      role="button"
      aria-label={name}
      aria-pressed={selected}
    >
      {span && strip && asset && <Filmstrip clip={clip} asset={asset} zoom={zoom} height={stripHeight} from={span.from} to={span.to} />}
      {span && clip.sticker && (
        <StickerStrip clip={clip} sticker={clip.sticker} zoom={zoom} height={bodyHeight} from={span.from} to={span.to} />
      )}
      {span && wave && asset && (
        <Waveform
          clip={clip}
          asset={asset}
          zoom={zoom}
          height={waveHeight}
          top={track.kind === "audio" ? 16 : bodyHeight - UNDER_STRIP}
          from={span.from}
          to={span.to}
        />
      )}
      {!bare && clip.fadeIn > 0 && <span className="tl-fade is-in" style={{ width: clip.fadeIn * zoom, height: bodyHeight }} />}
      {!bare && clip.fadeOut > 0 && <span className="tl-fade is-out" style={{ width: clip.fadeOut * zoom, height: bodyHeight }} />}
      {!bare && (
        <span className="tl-clip__label">
          {missing && <Icon name="warning" size={12} />}
          {kind === "graphic" && !clip.sticker && <Icon name={clip.adjustment ? "adjust" : "shape"} size={12} />}
          {effects > 0 && <span className="tl-chip">{effects}</span>}
          {clip.speed !== 1 && <span className="tl-chip">{`${clip.speed}x`}</span>}
          {clip.reverse && <span className="tl-chip">Backwards</span>}
          <span className="tl-clip__name">{name}</span>
        </span>
      )}
      {rows.map((r, i) => (
        <div key={r.property} className="tl-krow" style={{ top: bodyHeight + 2 + i * 18 }} data-keyframe-row={r.property}>
          {r.times.map((t) => (
            <button
              key={t}
              type="button"
              className="tl-kdot"
              style={{ left: t * zoom }}
              aria-label={`${r.label} keyframe`}
              data-tooltip={r.label}
              onPointerDown={(e) => {
                // A keyframe press moves the playhead; it never starts a drag of the clip.
                e.stopPropagation();
                if (e.button !== 0) return;
                pause();
                seek(clip.start + t);
              }}
            />
          ))}
        </div>
      ))}
    </div>
  );
}, sameClipProps);

/** Filmstrip tiles for the part in view; the poster in every tile until frames come; a skeleton without either. */
function Filmstrip({
  clip,
  asset,
  zoom,
  height,
  from,
  to,
}: {
  clip: Clip;
  asset: Asset;
  zoom: number;
  height: number;
  from: number;
  to: number;
}) {
  const frames = useMediaCache((s) => (Object.prototype.hasOwnProperty.call(s.thumbs, asset.id) ? s.thumbs[asset.id] : undefined));
  const poster = useMediaCache((s) =>
    asset.hash && Object.prototype.hasOwnProperty.call(s.posters, asset.hash) ? s.posters[asset.hash] : undefined,
  );
  useEffect(() => {
    mediaCache.requestFilmstrip(asset);
    mediaCache.requestPoster(asset);
  }, [asset]);
  const list = Array.isArray(frames) ? (frames as readonly string[]) : null;
  const picture = poster && poster !== "loading" && poster !== "none" ? poster : null;
  const count = list ? list.length : filmstripFrames(asset, prefsStore.getState().thumbDetail);
  const tiles = filmstripTiles(clip, asset, zoom, height, { from, to }, Math.max(1, count));
  return (
    <div className={`tl-strip${list || picture ? "" : " is-skeleton"}`} style={{ height }} aria-hidden>
      {tiles.map((t) => {
        const url = list ? list[Math.min(t.frame, list.length - 1)] : picture;
        return (
          <span
            key={t.left}
            className="tl-tile"
            style={{ left: t.left, width: t.width, backgroundImage: url ? `url("${url}")` : undefined }}
          />
        );
      })}
    </div>
  );
}

/** A sticker clip shows its own picture along the part in view, as a strip of square tiles. */
function StickerStrip({
  clip,
  sticker,
  zoom,
  height,
  from,
  to,
}: {
  clip: Clip;
  sticker: Sticker;
  zoom: number;
  height: number;
  from: number;
  to: number;
}) {
  const src = sticker_url(sticker);
  return (
    <div className="tl-strip tl-stickers" style={{ height }} aria-hidden>
      {/* A sliver at the clip's end would show a squeezed picture: left out. */}
      {stickerTiles(clip, zoom, height, { from, to })
        .filter((t) => t.width >= 12)
        .map((t) => (
          <img key={t.left} className="tl-sticker" src={src} alt="" draggable={false} style={{ left: t.left, width: t.width }} />
        ))}
    </div>
  );
}

/** The waveform of the part in view, on a canvas at the device pixel ratio. */
function Waveform({
  clip,
  asset,
  zoom,
  height,
  top,
  from,
  to,
}: {
  clip: Clip;
  asset: Asset;
  zoom: number;
  height: number;
  top: number;
  from: number;
  to: number;
}) {
  const peaks = useMediaCache((s) => (Object.prototype.hasOwnProperty.call(s.peaks, asset.id) ? s.peaks[asset.id] : undefined));
  const ref = useRef<HTMLCanvasElement>(null);
  const latest = useRef({ clip, peaks, zoom, height, from, to });
  latest.current = { clip, peaks, zoom, height, from, to };
  const drawnView = useRef("");
  useEffect(() => {
    mediaCache.requestPeaks(asset);
  }, [asset]);

  const draw = () => {
    const canvas = ref.current;
    const { clip: c, peaks: p, zoom: z, height: h, from: a, to: b } = latest.current;
    if (!canvas) return;
    drawnView.current = `${z}|${a}|${b}`;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.ceil(b - a));
    canvas.style.left = `${a}px`;
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const ctx = canvas.getContext("2d");
    if (!ctx || !Array.isArray(p)) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    // The theme's colour for the bars, read at each draw so a theme change shows.
    ctx.fillStyle = getComputedStyle(canvas).color;
    const mid = h / 2;
    for (const bar of waveBars(c, p as readonly number[], z, h / 2, { from: a, to: b }))
      ctx.fillRect(bar.x - 0.7, mid - bar.h, 1.4, bar.h * 2);
  };

  // The clip's timing, volume, fades, height or peaks changed: draw at once.
  const content = `${clip.start}|${clip.duration}|${clip.in}|${clip.out}|${clip.speed}|${clip.reverse}|${clip.freeze}|${clip.volume}|${clip.fadeIn}|${clip.fadeOut}|${height}`;
  useLayoutEffect(() => {
    cancelDraw(ref);
    draw();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [content, peaks]);
  // Only the view moved (scroll or zoom): draw later through the shared queue.
  useEffect(() => {
    if (drawnView.current !== `${zoom}|${from}|${to}`) drawLater(ref, draw);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [zoom, from, to]);
  useEffect(() => () => cancelDraw(ref), []);
  // No canvas until the peaks are there: a timeline of unreadable media keeps no empty canvases.
  if (!Array.isArray(peaks)) return null;
  return <canvas ref={ref} className="tl-wave" style={{ top }} data-peaks="ready" aria-hidden />;
}

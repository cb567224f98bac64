// What each tool's drawer holds in the easy workspace.
import { useState } from "react";
import {
  connect_clip,
  find_clip,
  set_speed,
  update_caption,
  update_caption_track,
  update_clip,
  type Asset,
  type Clip,
  type TemplateCategory,
  type TextStyle,
} from "@fennlow/engine";
import { currentCatalogue } from "../../catalogue/catalogue";
import { errorMessage } from "../../backend/errors";
import { Icon } from "../../kit/Icon";
import { Slider, Switch } from "../../kit/controls";
import { toast } from "../../kit/toast";
import { runAction } from "../actions/registry";
import { applyEdit, currentProject, seek, useEditor } from "../store";
import { addUnderClips } from "../../project/importing";
import { firstSelectedClip } from "../library/apply";
import {
  Chips,
  EffectsBrowser,
  LooksBrowser,
  StickersBrowser,
  TEMPLATE_CATEGORIES,
  TemplatesGrid,
  TitlePresets,
  TransitionsBrowser,
} from "../library/Browsers";
import { LibrarySourceBrowser, MusicCatalogue, StockBrowser } from "../library/Sources";
import { Browser } from "../media/Browser";
import { startMediaDrag } from "../media/drag";
import { durationText, stem } from "../media/view";
import { tooltipProps } from "../../kit/tooltip";
import { BeatDrawer } from "./BeatDrawer";
import { TextSection } from "../inspector/TextSection";
import { CAPTION_POSITIONS, CAPTION_STYLES, positionChoice, signedPercent, volumeText, type RailToolId } from "./tools";
import { isolate } from "../../kit/bidi";

const MEDIA_TABS = [
  { id: "yours" as const, name: "Yours" },
  { id: "photos" as const, name: "Photos" },
  { id: "stock" as const, name: "Free stock" },
];
const PICTURE_STOCK = [
  { id: "video" as const, name: "Video" },
  { id: "image" as const, name: "Photos" },
];

function MediaDrawer() {
  const [tab, setTab] = useState<(typeof MEDIA_TABS)[number]["id"]>("yours");
  return (
    <div className="drawer-media">
      <div className="drawer-tabs">
        <Chips value={tab} options={MEDIA_TABS} onChange={setTab} label="Media" />
      </div>
      {tab === "yours" && <Browser dense={false} />}
      {tab === "photos" && <LibrarySourceBrowser source="photos" />}
      {tab === "stock" && <StockBrowser kinds={PICTURE_STOCK} />}
    </div>
  );
}

function TextDrawer() {
  const [chip, setChip] = useState<"styles" | TemplateCategory>("styles");
  const options = [{ id: "styles" as const, name: "Styles" }, ...TEMPLATE_CATEGORIES];
  return (
    <div className="lib-browser">
      <Chips value={chip} options={options} onChange={setChip} label="Text" />
      {chip === "styles" ? <TitlePresets /> : <TemplatesGrid category={chip} />}
    </div>
  );
}

/** Adds chosen sound files under the clips, at the start. */
async function addOwnMusic(): Promise<void> {
  let assets: Asset[];
  try {
    assets = await currentCatalogue().importMusic();
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
    return;
  }
  for (const asset of assets) {
    const changed = applyEdit((p) => addUnderClips(p, asset), "Add music");
    if (changed) toast(`${isolate(asset.name)} added under your clips.`, { tone: "success" });
  }
}

function MusicDrawer() {
  const assets = useEditor((s) => s.project?.assets);
  const songs = (assets ?? []).filter((a) => a.kind === "audio");
  return (
    <div className="lib-browser">
      <button type="button" className="fen-btn fen-btn--secondary" onClick={() => void addOwnMusic()}>
        <Icon name="music" size={16} />
        <span>Add your own music</span>
      </button>
      <MusicCatalogue />
      {songs.length > 0 && <h3 className="lib-heading">In this project</h3>}
      <ul className="music-list" aria-label="Music in the project">
        {songs.map((a) => (
          <ProjectSongRow key={a.id} asset={a} />
        ))}
      </ul>
    </div>
  );
}

/** Puts a sound of the project under the clips, from the start. */
function addSongUnder(asset: Asset): void {
  const changed = applyEdit((p) => connect_clip(p, { assetId: asset.id, at: 0, kind: "audio" }), "Add music");
  if (changed) toast(`${isolate(asset.name)} added under your clips.`, { tone: "success" });
}

/** A sound already in the project: a click puts it under the clips, a drag places it. */
function ProjectSongRow({ asset }: { asset: Asset }) {
  return (
    <li
      className="music-row"
      aria-label={asset.name}
      onPointerDown={(e) => {
        if ((e.target as Element).closest("button")) return;
        startMediaDrag(e, { kind: "assets", assetIds: [asset.id] }, { label: stem(asset.name), icon: "music" }, () => addSongUnder(asset));
      }}
    >
      <span className="music-row__play" aria-hidden>
        <Icon name="music" size={14} />
      </span>
      <span className="music-row__text">
        <span className="music-row__title">{asset.name}</span>
      </span>
      <span className="music-row__length">{asset.duration > 0 ? durationText(asset.duration) : ""}</span>
      <button
        type="button"
        className="music-row__add"
        aria-label={`Add ${asset.name}`}
        {...tooltipProps("Add under your clips")}
        onClick={() => addSongUnder(asset)}
      >
        <Icon name="add" size={14} />
      </button>
    </li>
  );
}

function CaptionsDrawer() {
  const first = useEditor((s) => s.project?.captions[0]);
  const everyTrack = (patch: Parameters<typeof update_caption_track>[2], label: string) =>
    applyEdit((p) => p.captions.reduce((q, t) => update_caption_track(q, t.id, patch), p), label);
  return (
    <div className="lib-browser">
      <button type="button" className="fen-btn fen-btn--secondary" onClick={() => runAction("file.importCaptions")}>
        <Icon name="captions" size={16} />
        <span>{first ? "Add another subtitle file" : "Add captions from a file"}</span>
      </button>
      {!first && <p className="lib-empty">SRT and VTT files work. Fennlow shows the words on the video and can burn them in on export.</p>}
      {first && (
        <>
          <h3 className="lib-heading">Style</h3>
          <div className="lib-chips" role="group" aria-label="Caption style">
            {CAPTION_STYLES.map((c) => (
              <button
                key={c.id}
                type="button"
                className="lib-chip"
                onClick={() =>
                  applyEdit(
                    (p) =>
                      p.captions.reduce((q, t) => {
                        const style: TextStyle = { ...t.style, ...(c.style as Partial<TextStyle>) };
                        for (const key of ["stroke", "background", "shadow"] as const) if (style[key] === undefined) delete style[key];
                        return update_caption_track(q, t.id, { style });
                      }, p),
                    "Caption style",
                  )
                }
              >
                {c.name}
              </button>
            ))}
          </div>
          <h3 className="lib-heading">Position</h3>
          <div className="lib-chips" role="radiogroup" aria-label="Caption position">
            {CAPTION_POSITIONS.map((pos) => (
              <button
                key={pos.id}
                type="button"
                role="radio"
                aria-checked={positionChoice(first.position) === pos.id}
                className="lib-chip"
                onClick={() => everyTrack({ position: pos.value }, "Caption position")}
              >
                {pos.name}
              </button>
            ))}
          </div>
          <Switch
            checked={first.burnIn}
            label="Burn into the video"
            hint="Always shown, even where captions are off"
            onChange={(on) => applyEdit((p) => update_caption_track(p, first.id, { burnIn: on }), "Burn in captions")}
          />
          <h3 className="lib-heading">{first.captions.length} lines</h3>
          <ul className="caption-lines">
            {first.captions.map((c) => (
              <li key={c.id} className="lib-row">
                <button type="button" className="lib-chip" title="Go to this line" onClick={() => seek(c.start)}>
                  {c.start.toFixed(1)}s
                </button>
                <input
                  className="fen-input"
                  aria-label="Edit caption"
                  value={c.text}
                  onChange={(e) =>
                    applyEdit((p) => update_caption(p, first.id, c.id, { text: e.currentTarget.value }), "Edit caption", `cap:${c.id}`)
                  }
                  onKeyDown={(e) => e.stopPropagation()}
                />
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

const SPEEDS = [0.25, 0.5, 1, 1.5, 2, 4];

function AdjustDrawer() {
  const clip = useEditor((s) => (s.project ? firstSelectedClip(s.project) : undefined));
  const hasSound = useEditor((s) => {
    const asset = clip?.assetId ? s.project?.assets.find((a) => a.id === clip.assetId) : undefined;
    return asset !== undefined && (asset.kind === "audio" || asset.hasAudio) && !clip?.audioDetached;
  });
  if (!clip) return <p className="lib-empty">Tap a clip in the timeline to adjust its light, colour, speed and sound.</p>;
  const picture =
    !clip.text && (clip.assetId === undefined || currentProject()?.assets.find((a) => a.id === clip.assetId)?.kind !== "audio");
  const setColour = (key: "brightness" | "contrast" | "saturation" | "temperature" | "vignette", v: number) =>
    applyEdit(
      (p) => {
        const c = find_clip(p, clip.id)?.clip as Clip;
        return update_clip(p, clip.id, { colourAdjust: { ...c.colourAdjust, [key]: v } });
      },
      "Adjust",
      `adjust:${clip.id}:${key}`,
    );
  return (
    <div className="lib-browser">
      {/* A title's words and style: the one place this workspace edits them. */}
      {clip.text && <TextSection clip={clip} />}
      {picture && (
        <>
          <h3 className="lib-heading">Light and colour</h3>
          {(
            [
              ["brightness", "Brightness"],
              ["contrast", "Contrast"],
              ["saturation", "Saturation"],
              ["temperature", "Warmth"],
            ] as const
          ).map(([key, label]) => (
            <Slider
              key={key}
              label={label}
              value={clip.colourAdjust[key]}
              min={-1}
              max={1}
              reset={0}
              format={signedPercent}
              onChange={(v) => setColour(key, v)}
            />
          ))}
          <Slider
            label="Vignette"
            value={clip.colourAdjust.vignette}
            min={0}
            max={1}
            reset={0}
            format={(v) => `${Math.round(v * 100)}%`}
            onChange={(v) => setColour("vignette", v)}
          />
          <h3 className="lib-heading">Fit in the frame</h3>
          <div className="lib-chips" role="radiogroup" aria-label="Fit in the frame">
            {(["fit", "fill", "stretch"] as const).map((fit) => (
              <button
                key={fit}
                type="button"
                role="radio"
                aria-checked={clip.transform.fit === fit}
                className="lib-chip"
                onClick={() => applyEdit((p) => update_clip(p, clip.id, { transform: { ...clip.transform, fit } }), "Fit")}
              >
                {fit[0].toUpperCase() + fit.slice(1)}
              </button>
            ))}
          </div>
        </>
      )}
      {!clip.text && !clip.colour && clip.assetId && (
        <>
          <h3 className="lib-heading">Speed</h3>
          <div className="lib-chips" role="radiogroup" aria-label="Speed">
            {SPEEDS.map((s) => (
              <button
                key={s}
                type="button"
                role="radio"
                aria-checked={clip.speed === s}
                className="lib-chip"
                onClick={() => applyEdit((p) => set_speed(p, clip.id, s), "Speed")}
              >
                {s}×
              </button>
            ))}
          </div>
        </>
      )}
      {hasSound && (
        <>
          <h3 className="lib-heading">Sound</h3>
          <Slider
            label="Volume"
            value={clip.volume}
            min={0}
            max={2}
            reset={1}
            format={volumeText}
            onChange={(v) => applyEdit((p) => update_clip(p, clip.id, { volume: v }), "Adjust", `adjust:${clip.id}:volume`)}
          />
        </>
      )}
    </div>
  );
}

export function DrawerContents({ tool }: { tool: RailToolId }) {
  switch (tool) {
    case "media":
      return <MediaDrawer />;
    case "text":
      return <TextDrawer />;
    case "stickers":
      return <StickersBrowser />;
    case "effects":
      return <EffectsBrowser />;
    case "transitions":
      return <TransitionsBrowser />;
    case "music":
      return <MusicDrawer />;
    case "filters":
      return <LooksBrowser />;
    case "beat":
      return <BeatDrawer />;
    case "captions":
      return <CaptionsDrawer />;
    case "adjust":
      return <AdjustDrawer />;
  }
}

// The easy workspace's bar over the one selected clip: split, copy, speed, volume and delete.
import { set_speed, update_clip, type Clip, type Project, type Track } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { DropdownMenu, Popover, type MenuItem } from "../../kit/Menu";
import { Slider } from "../../kit/controls";
import { runAction } from "../actions/registry";
import { applyEdit } from "../store";
import { clipBarPlace } from "./drawing";
import type { Lane } from "./geometry";

const SPEEDS = [0.25, 0.5, 1, 1.5, 2, 4];

export function EasyClipBar({
  project,
  clip,
  track,
  zoom,
  scroll,
  width,
  lane,
}: {
  project: Project;
  clip: Clip;
  track: Track;
  zoom: number;
  scroll: number;
  width: number;
  lane: Lane;
}) {
  const asset = project.assets.find((a) => a.id === clip.assetId);
  const place = clipBarPlace(clip.start * zoom, Math.max(2, clip.duration * zoom), scroll, width, lane.top, lane.height);
  const speeds = !clip.text && !clip.colour;
  const sound = !!asset?.hasAudio;
  const speedItems = (): MenuItem[] =>
    SPEEDS.map((v) => ({
      label: `${v}x`,
      checked: Math.abs(clip.speed - v) < 1e-9,
      onSelect: () => void applyEdit((p) => set_speed(p, clip.id, v), "Speed"),
    }));
  const locked = track.locked;
  return (
    <div
      className={`tl-clipbar${place.below ? " is-below" : ""}`}
      style={{ left: place.x, top: place.y }}
      role="toolbar"
      aria-label="Selected clip"
      onPointerDown={(e) => e.stopPropagation()}
    >
      <button type="button" className="fen-btn fen-btn--ghost tl-clipbar__btn" disabled={locked} onClick={() => runAction("edit.split")}>
        <Icon name="split" size={14} />
        <span>Split</span>
      </button>
      <button
        type="button"
        className="fen-btn fen-btn--ghost tl-clipbar__btn"
        disabled={locked}
        onClick={() => runAction("edit.duplicate")}
      >
        <Icon name="duplicate" size={14} />
        <span>Copy</span>
      </button>
      {speeds && (
        <DropdownMenu
          items={speedItems}
          trigger={(open, toggle) => (
            <button
              type="button"
              className="fen-btn fen-btn--ghost tl-clipbar__btn"
              aria-expanded={open}
              disabled={locked}
              onClick={toggle}
            >
              <Icon name="speed" size={14} />
              <span>{`${clip.speed}x`}</span>
            </button>
          )}
        />
      )}
      {sound && (
        <Popover
          align="start"
          trigger={(open, toggle) => (
            <button
              type="button"
              className="fen-btn fen-btn--ghost tl-clipbar__btn"
              aria-label="Volume"
              aria-expanded={open}
              disabled={locked}
              onClick={toggle}
            >
              <Icon name={clip.volume === 0 ? "mute" : "volume"} size={14} />
              <span>{`${Math.round(clip.volume * 100)}%`}</span>
            </button>
          )}
        >
          {() => <VolumeBox clip={clip} />}
        </Popover>
      )}
      <button
        type="button"
        className="fen-btn fen-btn--ghost tl-clipbar__btn is-danger"
        disabled={locked}
        onClick={() => runAction("edit.delete")}
      >
        <Icon name="trash" size={14} />
        <span>Delete</span>
      </button>
    </div>
  );
}

function VolumeBox({ clip }: { clip: Clip }) {
  const setVolume = (v: number, key?: string) => applyEdit((p) => update_clip(p, clip.id, { volume: v }), "Volume", key);
  return (
    <div className="tl-volume">
      <button
        type="button"
        className="fen-btn fen-btn--ghost fen-icon-btn"
        aria-label={clip.volume === 0 ? "Unmute" : "Mute"}
        aria-pressed={clip.volume === 0}
        onClick={() => setVolume(clip.volume === 0 ? 1 : 0)}
      >
        <Icon name={clip.volume === 0 ? "mute" : "volume"} size={16} />
      </button>
      <Slider
        label="Volume"
        value={clip.volume}
        min={0}
        max={2}
        step={0.01}
        reset={1}
        format={(v) => `${Math.round(v * 100)}%`}
        onChange={(v) => setVolume(v, `volume:${clip.id}`)}
      />
      <span className="tl-volume__pct">{`${Math.round(clip.volume * 100)}%`}</span>
    </div>
  );
}

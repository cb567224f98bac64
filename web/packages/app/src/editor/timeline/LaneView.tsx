// One lane of the timeline's content: the clips in the render window, the spans that stand for
// runs of clips too narrow to draw, and on the main track the transitions between clips.
import type { Asset } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { clipKindWith, laneItems, visibleClips, type Lane, type RenderWindow, type TimelineWorkspace } from "./geometry";
import { ClipView } from "./ClipView";
import { transitionTitle, type keyframeTarget } from "./drawing";

export interface LaneViewProps {
  lane: Lane;
  workspace: TimelineWorkspace;
  win: RenderWindow;
  /** The zoom and scroll the clips are laid out at. */
  lz: number;
  ls: number;
  width: number;
  assets: ReadonlyMap<string, Asset>;
  selected: ReadonlySet<string>;
  missingAssets: ReadonlySet<string>;
  /** Clips just dropped (they flash) and clips lifted over the main track by a move. */
  dropped: readonly string[];
  lifted: Record<string, number> | null;
  rowsOf: ReturnType<typeof keyframeTarget>;
}

export function LaneView({
  lane: l,
  workspace,
  win,
  lz,
  ls,
  width,
  assets,
  selected,
  missingAssets,
  dropped,
  lifted,
  rowsOf,
}: LaneViewProps) {
  const full = workspace === "dadurid";
  const winTo = win.start + width + 2 * win.step;
  const shown = visibleClips(l.track, win);
  const items = laneItems(
    shown,
    lz,
    (c) => clipKindWith(l.track, c, c.assetId !== undefined ? assets.get(c.assetId) : undefined),
    (c) => selected.has(c.id) || dropped.includes(c.id) || lifted?.[c.id] !== undefined,
  );
  const base = l.height - (rowsOf && rowsOf.trackId === l.track.id ? rowsOf.rows * 18 + 2 : 0);
  return (
    <div
      className={`timeline-lane tl-lane is-${l.track.kind}${l.track.main ? " is-main" : ""}${l.track.locked ? " is-locked" : ""}`}
      style={{ top: l.top, height: l.height }}
      data-track={l.track.id}
    >
      {l.track.main && l.track.clips.length === 0 && (
        <span className="tl-empty" style={{ left: ls + 12 }}>
          {full ? "Main track: drag media here" : "Drag your clips here"}
        </span>
      )}
      {items.spans.map((sp, k) => (
        <div key={k} className={`tl-span is-${sp.kind}`} style={{ left: sp.left, width: sp.width }} data-span="" aria-hidden />
      ))}
      {items.clips.map((c) => (
        <ClipView
          key={c.id}
          workspace={workspace}
          track={l.track}
          clip={c}
          asset={c.assetId !== undefined ? assets.get(c.assetId) : undefined}
          zoom={lz}
          selected={selected.has(c.id)}
          dropped={dropped.includes(c.id)}
          missing={c.assetId !== undefined && missingAssets.has(c.assetId)}
          bodyHeight={base - 4}
          winFrom={win.start}
          winTo={winTo}
          liftedLeft={lifted?.[c.id]}
          showRows={rowsOf !== null && rowsOf.clip.id === c.id}
        />
      ))}
      {l.track.main &&
        items.clips.map((c) =>
          c.transitionIn && c.transitionIn.duration > 0 ? (
            full ? (
              <span
                key={`tr-${c.id}`}
                className="tl-transition"
                style={{
                  left: (c.start - c.transitionIn.duration / 2) * lz,
                  width: Math.max(4, c.transitionIn.duration * lz),
                  height: base - 4,
                }}
                data-tooltip={transitionTitle(c.transitionIn.kind)}
                data-transition={c.id}
              />
            ) : (
              <span
                key={`tr-${c.id}`}
                className="tl-transition-icon"
                style={{ left: c.start * lz - 13 }}
                data-tooltip={transitionTitle(c.transitionIn.kind)}
                data-transition={c.id}
              >
                <Icon name="transition" size={12} />
              </span>
            )
          ) : null,
        )}
    </div>
  );
}

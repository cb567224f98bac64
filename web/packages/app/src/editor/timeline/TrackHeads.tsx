// The full workspace's column beside the lanes: the playhead's timecode and a head per track
// with its switches (sound or picture, lock) and the names of the keyframe rows shown under it.
import { useEffect, useRef, type RefObject } from "react";
import { set_track_props } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { timecodeText } from "../../viewer/rules";
import { applyEdit, playheadSignal } from "../store";
import { HEADER_WIDTH, type Lane } from "./geometry";
import { keyframeRows, type keyframeTarget } from "./drawing";

export function TrackHeads({
  lanes,
  laneKeys,
  height,
  rowsOf,
  fps,
  headsRef,
}: {
  lanes: readonly Lane[];
  laneKeys: readonly string[];
  height: number;
  rowsOf: ReturnType<typeof keyframeTarget>;
  fps: { num: number; den: number };
  headsRef: RefObject<HTMLDivElement | null>;
}) {
  return (
    <div className="tl-heads" style={{ width: HEADER_WIDTH }}>
      <div className="tl-corner">
        <Timecode fps={fps} />
      </div>
      <div ref={headsRef} className="tl-heads__lanes">
        <div className="tl-heads__inner" style={{ height }}>
          {lanes.map((l, i) => (
            <TrackHead
              key={laneKeys[i]}
              lane={l}
              rows={rowsOf && rowsOf.trackId === l.track.id ? keyframeRows(rowsOf.clip).map((r) => r.label) : []}
            />
          ))}
        </div>
      </div>
    </div>
  );
}

function TrackHead({ lane, rows }: { lane: Lane; rows: readonly string[] }) {
  const t = lane.track;
  const code = t.main ? "V1" : t.kind === "audio" ? "A" : t.kind === "text" ? "T" : "V";
  const flip = (field: "muted" | "hidden" | "locked", label: string) =>
    applyEdit((p) => set_track_props(p, t.id, { [field]: !t[field] }), label);
  const sound = t.kind === "audio";
  return (
    <div className="tl-head" style={{ top: lane.top, height: lane.height }} data-track-head={t.id}>
      <span className="tl-head__code">{code}</span>
      <span className="tl-head__name" data-tooltip={t.main ? "The main track: gaps close by themselves" : undefined}>
        {t.main ? "Main" : t.name}
      </span>
      {sound ? (
        <button
          type="button"
          className="tl-head__btn"
          aria-label={t.muted ? "Unmute track" : "Mute track"}
          aria-pressed={t.muted}
          onClick={() => flip("muted", t.muted ? "Unmute track" : "Mute track")}
        >
          <Icon name={t.muted ? "mute" : "volume"} size={14} />
        </button>
      ) : (
        <button
          type="button"
          className="tl-head__btn"
          aria-label={t.hidden ? "Show track" : "Hide track"}
          aria-pressed={t.hidden}
          onClick={() => flip("hidden", t.hidden ? "Show track" : "Hide track")}
        >
          <Icon name={t.hidden ? "eye-off" : "eye"} size={14} />
        </button>
      )}
      <button
        type="button"
        className="tl-head__btn"
        aria-label={t.locked ? "Unlock track" : "Lock track"}
        aria-pressed={t.locked}
        onClick={() => flip("locked", t.locked ? "Unlock track" : "Lock track")}
      >
        <Icon name={t.locked ? "lock" : "unlock"} size={14} />
      </button>
      {rows.map((label, i) => (
        <span key={label} className="tl-head__row" style={{ top: lane.height - rows.length * 18 - 2 + i * 18 }}>
          {label}
        </span>
      ))}
    </div>
  );
}

/** The playhead's timecode with frames, written as the transport writes it, from the playhead signal. */
function Timecode({ fps }: { fps: { num: number; den: number } }) {
  const spanRef = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const rate = { num: fps.num, den: fps.den };
    const put = (t: number) => {
      if (spanRef.current) spanRef.current.textContent = timecodeText(t, rate);
    };
    put(playheadSignal.get());
    return playheadSignal.subscribe(put);
  }, [fps.num, fps.den]);
  return <span ref={spanRef} className="tl-timecode" />;
}

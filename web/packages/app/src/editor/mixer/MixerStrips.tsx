// The mixer: a strip per track that carries sound (pan, fader, meter, mute, solo) and the mix's
// own strip; and the mix meter that stands beside the timeline.
import { set_track_props } from "@fennlow/engine";
import { tooltipProps } from "../../kit/tooltip";
import { applyEdit, useEditor } from "../store";
import { Fader, PanSlider } from "./Fader";
import { LevelMeter } from "./LevelMeter";
import { formatGain, MASTER_FALL, mixerTracks, TRACK_FALL, type MixerTrack } from "./levels";
import { masterReading, trackReading } from "./sources";
import "./mixer.css";

export const NO_SOUND_TRACKS = "Tracks with sound show here, each with a fader, pan, mute and solo.";

function Strip({ strip }: { strip: MixerTrack }) {
  const { track, label, silent } = strip;
  const flip = (field: "muted" | "solo") => {
    const on = field === "muted" ? track.muted : track.solo === true;
    const what = field === "muted" ? (on ? "Unmute track" : "Mute track") : on ? "Unsolo track" : "Solo track";
    applyEdit((p) => set_track_props(p, track.id, { [field]: !on }), what);
  };
  return (
    <div className={`mixer-strip${silent ? " is-silent" : ""}`} role="group" aria-label={`Track ${label}`} data-track-id={track.id}>
      <span className="mixer-strip__name" {...tooltipProps(track.name)}>
        {label}
      </span>
      <PanSlider track={track} />
      <div className="mixer-strip__levels">
        <Fader track={track} />
        <LevelMeter read={() => trackReading(track.id)} fall={TRACK_FALL} label={`${label} level`} silent={silent} />
      </div>
      <span className="mixer-strip__gain fen-num" aria-hidden>
        {formatGain(track.gainDb)}
      </span>
      <div className="mixer-strip__buttons">
        <button
          type="button"
          className={`mixer-strip__toggle is-mute${track.muted ? " is-on" : ""}`}
          aria-label={track.muted ? "Unmute track" : "Mute track"}
          aria-pressed={track.muted}
          {...tooltipProps(track.muted ? "Unmute track" : "Mute track")}
          onClick={() => flip("muted")}
        >
          M
        </button>
        <button
          type="button"
          className={`mixer-strip__toggle is-solo${track.solo ? " is-on" : ""}`}
          aria-label={track.solo ? "Unsolo track" : "Solo track"}
          aria-pressed={track.solo === true}
          {...tooltipProps("Solo: hear only soloed tracks")}
          onClick={() => flip("solo")}
        >
          S
        </button>
      </div>
    </div>
  );
}

export function MixerStrips() {
  const project = useEditor((s) => s.project);
  if (!project) return null;
  const strips = mixerTracks(project);
  if (strips.length === 0) return <p className="panel-empty">{NO_SOUND_TRACKS}</p>;
  return (
    <div className="mixer" role="group" aria-label="Mixer">
      <div className="mixer__strips">
        {strips.map((s) => (
          <Strip key={s.track.id} strip={s} />
        ))}
      </div>
      <div className="mixer-strip is-master" role="group" aria-label="Mix">
        <span className="mixer-strip__name">Mix</span>
        <div className="mixer-strip__levels">
          <LevelMeter read={masterReading} fall={MASTER_FALL} label="Mix level" scale readout />
        </div>
      </div>
    </div>
  );
}

/** The mix's meter at the right end of the timeline row (full workspace). */
export function MasterMeter() {
  return (
    <aside className="master-meter">
      <LevelMeter read={masterReading} fall={MASTER_FALL} label="Audio levels" scale />
    </aside>
  );
}

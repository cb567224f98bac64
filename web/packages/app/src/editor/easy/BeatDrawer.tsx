// Beat sync: find the music's beat, then cut the main track's clips on it or mark its bars.
import { useEffect, useState } from "react";
import { cut_to_beat, find_clip, timeline_beats, type Asset, type Beats, type Clip, type Project } from "@fennlow/engine";
import { errorMessage } from "../../backend/errors";
import { currentCatalogue } from "../../catalogue/catalogue";
import { toast } from "../../kit/toast";
import { storeBeats } from "../../viewer/analysis";
import { mediaCache, useMediaCache } from "../../project/media_cache";
import { applyEdit, currentProject, useEditor } from "../store";

/** The strip's bars: one every max(1, floor(peaks / 120)) peaks, as fractions of its height. */
export function stripBars(peaks: readonly number[]): number[] {
  const every = Math.max(1, Math.floor(peaks.length / 120));
  const bars: number[] = [];
  for (let i = 0; i < peaks.length; i += every) bars.push(0.12 + Math.sqrt(Math.max(0, Math.min(1, peaks[i]))) * 0.88);
  return bars;
}

/** A tick per beat at its place in the sound (0..1), downbeats marked. */
export function beatTicks(beats: Pick<Beats, "beats" | "downbeats">, duration: number): { at: number; down: boolean }[] {
  if (!(duration > 0)) return [];
  const downs = new Set(beats.downbeats.map((t) => Math.round(t * 1000)));
  return beats.beats.filter((t) => t >= 0 && t <= duration).map((t) => ({ at: t / duration, down: downs.has(Math.round(t * 1000)) }));
}

/** The music's waveform as bars, with the beat ticks over it once analysed. */
function BeatStrip({ asset }: { asset: Asset }) {
  useEffect(() => mediaCache.requestPeaks(asset), [asset]);
  const peaks = useMediaCache((s) => (Object.hasOwn(s.peaks, asset.id) ? s.peaks[asset.id] : undefined));
  const bars = Array.isArray(peaks) ? stripBars(peaks as readonly number[]) : [];
  const ticks = asset.beats ? beatTicks(asset.beats, asset.duration) : [];
  return (
    <div className="beat-strip" role="img" aria-label={ticks.length > 0 ? `Waveform with ${ticks.length} beats` : "Waveform"}>
      <div className="beat-strip__bars">
        {bars.map((h, i) => (
          <span key={i} style={{ height: `${(h * 100).toFixed(1)}%` }} />
        ))}
      </div>
      {ticks.map((t, i) => (
        <span key={i} className={`beat-strip__tick${t.down ? " is-down" : ""}`} style={{ left: `${(t.at * 100).toFixed(2)}%` }} />
      ))}
    </div>
  );
}

/** The music the drawer works on: the first selected sound clip, else the first in the project. */
export function musicClip(project: Project, selection: readonly string[]): { clip: Clip; asset: Asset } | undefined {
  const soundOf = (clip: Clip) => {
    const asset = project.assets.find((a) => a.id === clip.assetId);
    return asset?.kind === "audio" ? asset : undefined;
  };
  for (const id of selection) {
    const clip = find_clip(project, id)?.clip;
    const asset = clip && soundOf(clip);
    if (clip && asset) return { clip, asset };
  }
  for (const track of project.tracks)
    for (const clip of track.clips) {
      const asset = soundOf(clip);
      if (asset) return { clip, asset };
    }
  return undefined;
}

/** The markers with every "Beat" marker replaced by one gold marker per downbeat of the clip. */
export function withBeatMarkers(project: Project, clipId: string): Project {
  const downbeats = timeline_beats(project).filter((b) => b.clipId === clipId && b.downbeat);
  const kept = project.markers.filter((m) => m.name !== "Beat");
  const added = downbeats.map((b, i) => ({
    id: `beat-${i}-${Math.round(b.t * 1000)}`,
    t: b.t,
    name: "Beat",
    colour: "gold" as const,
  }));
  return { ...project, markers: [...kept, ...added] };
}

const EVERY = [
  { id: 1, name: "Every beat" },
  { id: 2, name: "Every 2 beats" },
  { id: 4, name: "Every bar" },
];

export function BeatDrawer() {
  // The store answers stable values; the music clip is worked out from them on each render.
  const project = useEditor((s) => s.project);
  const selection = useEditor((s) => s.selection);
  const found = project ? musicClip(project, selection) : undefined;
  const [listening, setListening] = useState(false);
  const [every, setEvery] = useState(2);
  if (!found) {
    return (
      <div className="lib-browser">
        <p className="lib-empty">Add some music first, then Fennlow finds its beat.</p>
        <button type="button" className="fen-btn fen-btn--secondary" onClick={() => useEditor.setState({ dockTool: "music" })}>
          <span>Choose music</span>
        </button>
      </div>
    );
  }
  const { clip, asset } = found;
  const beats = asset.beats;
  const name = asset.name.replace(/\.[^.]*$/, "");
  const listen = async () => {
    setListening(true);
    try {
      storeBeats(await currentCatalogue().detectBeats(asset));
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    } finally {
      setListening(false);
    }
  };
  const cut = () => {
    const before = currentProject();
    const changed = applyEdit((p) => cut_to_beat(p, { musicClipId: clip.id, every }), "Cut to the beat");
    const after = currentProject();
    if (!changed || !before || !after) {
      const main = before?.tracks.find((t) => t.main);
      if (!main || main.clips.length === 0) toast("Add some clips to the main track first.");
      return;
    }
    const main = after.tracks.find((t) => t.main);
    const count = main?.clips.length ?? 0;
    toast(`${count} ${count === 1 ? "clip" : "clips"} now change on the beat.`, { tone: "success" });
  };
  const mark = () => {
    let count = 0;
    applyEdit((p) => {
      const next = withBeatMarkers(p, clip.id);
      count = next.markers.filter((m) => m.name === "Beat").length;
      return next;
    }, "Beat markers");
    toast(`${count} beat markers added.`, { tone: "success" });
  };
  return (
    <div className="lib-browser">
      <h3 className="lib-heading">{name}</h3>
      <p className="lib-empty">{`${asset.duration.toFixed(1)} s`}</p>
      <BeatStrip asset={asset} />
      {!beats ? (
        <button type="button" className="fen-btn fen-btn--primary" disabled={listening} onClick={() => void listen()}>
          <span>{listening ? "Listening" : "Find the beat"}</span>
        </button>
      ) : (
        <>
          <p className="lib-empty">{`${Math.round(beats.bpm)} BPM · ${beats.beats.length} beats · ${Math.round(beats.confidence * 100)}% sure`}</p>
          <div className="lib-chips" role="radiogroup" aria-label="Cut">
            {EVERY.map((e) => (
              <button
                key={e.id}
                type="button"
                role="radio"
                aria-checked={every === e.id}
                className="lib-chip"
                onClick={() => setEvery(e.id)}
              >
                {e.name}
              </button>
            ))}
          </div>
          <button type="button" className="fen-btn fen-btn--primary" onClick={cut}>
            <span>Cut clips on the beat</span>
          </button>
          <button type="button" className="fen-btn fen-btn--secondary" onClick={mark}>
            <span>Add beat markers</span>
          </button>
        </>
      )}
    </div>
  );
}

// The project's caption tracks: one track's captions to edit and time, its style, and the
// moves in and out of SRT and WebVTT files.
import { useEffect, useRef, useState } from "react";
import { remove_caption_track, type Caption, type CaptionTrack } from "@fennlow/engine";
import { Button, IconButton } from "../../kit/Button";
import { isolate } from "../../kit/bidi";
import { Select } from "../../kit/controls";
import { DropdownMenu, gap } from "../../kit/Menu";
import { CaptionRow } from "../captions/CaptionRow";
import { CaptionStyle } from "../captions/CaptionStyle";
import {
  addCaptionAtPlayhead,
  captionAt,
  importCaptionFile,
  saveCaptionFile,
  shiftTrack,
  startEmptyTrack,
  useCaptionsPanel,
} from "../captions/captions";
import { applyEdit, playheadSignal, useEditor } from "../store";
import "../captions/captions.css";

const NO_TRACKS: readonly CaptionTrack[] = [];

/** The caption under the playhead, followed every frame without re-rendering the panel. */
function useCaptionUnderPlayhead(captions: readonly Caption[]): string | null {
  const [id, setId] = useState(() => captionAt(captions, playheadSignal.get()));
  useEffect(() => {
    setId(captionAt(captions, playheadSignal.get()));
    return playheadSignal.subscribe((t) => setId(captionAt(captions, t)));
  }, [captions]);
  return id;
}

function EmptyPanel() {
  return (
    <div className="panel-empty captions-empty">
      <p>Add captions from an .srt or .vtt file, or start a track and type them.</p>
      <Button variant="primary" icon="import" onClick={() => void importCaptionFile()}>
        Import captions
      </Button>
      <button type="button" className="captions-link" onClick={() => startEmptyTrack()}>
        Or start an empty track
      </button>
    </div>
  );
}

function TrackCaptions({ track }: { track: CaptionTrack }) {
  const rate = useEditor((s) => s.project!.settings.fps);
  const playing = useEditor((s) => s.playing);
  const current = useCaptionUnderPlayhead(track.captions);
  const currentRow = useRef<HTMLLIElement | null>(null);
  useEffect(() => {
    if (playing && current) currentRow.current?.scrollIntoView({ block: "nearest" });
  }, [current, playing]);
  if (track.captions.length === 0) {
    return <p className="panel-empty">No captions in this track yet. Add one at the playhead.</p>;
  }
  return (
    <ol className="caption-list" aria-label="Captions">
      {track.captions.map((c, i) => (
        <CaptionRow
          key={c.id}
          ref={c.id === current ? currentRow : undefined}
          trackId={track.id}
          caption={c}
          index={i}
          rate={rate}
          current={c.id === current}
        />
      ))}
    </ol>
  );
}

export function CaptionsPanel() {
  const tracks = useEditor((s) => s.project?.captions ?? NO_TRACKS);
  const chosen = useCaptionsPanel((s) => s.trackId);
  const styleOpen = useCaptionsPanel((s) => s.styleOpen);
  if (tracks.length === 0) return <EmptyPanel />;
  const track = tracks.find((t) => t.id === chosen) ?? tracks[0];
  const more = () => [
    { label: "Import SRT or WebVTT", icon: "import", onSelect: () => void importCaptionFile() },
    { label: "Save as SRT", icon: "download", onSelect: () => void saveCaptionFile(track, "srt") },
    { label: "Save as WebVTT", icon: "download", onSelect: () => void saveCaptionFile(track, "vtt") },
    gap,
    { label: "Move all later by 0.5 s", icon: "arrow-right", onSelect: () => shiftTrack(track.id, 0.5) },
    { label: "Move all earlier by 0.5 s", icon: "arrow-left", onSelect: () => shiftTrack(track.id, -0.5) },
    gap,
    {
      label: "Delete this caption track",
      icon: "trash",
      danger: true,
      onSelect: () => applyEdit((p) => remove_caption_track(p, track.id), "Delete captions"),
    },
  ];
  return (
    <div className="captions-panel">
      <div className="captions-panel__bar">
        <Select
          small
          ariaLabel="Caption track"
          value={track.id}
          options={tracks.map((t) => ({ value: t.id, label: `${isolate(t.name)} (${t.captions.length})` }))}
          onChange={(trackId) => useCaptionsPanel.setState({ trackId })}
        />
        <IconButton icon="add" label="Add caption at playhead" onClick={() => addCaptionAtPlayhead(track.id)} />
        <IconButton
          icon="text"
          label="Caption style"
          active={styleOpen}
          onClick={() => useCaptionsPanel.setState({ styleOpen: !styleOpen })}
        />
        <DropdownMenu
          align="end"
          items={more}
          trigger={(open, toggle) => (
            <IconButton icon="more-horizontal" label="More" aria-expanded={open} aria-haspopup="menu" onClick={toggle} />
          )}
        />
      </div>
      {styleOpen && <CaptionStyle track={track} />}
      <TrackCaptions track={track} />
    </div>
  );
}

// What each dock panel shows. Panels whose tools come later say what will be there.
import { Icon } from "../../kit/Icon";
import { runAction } from "../actions/registry";
import type { PanelId } from "../layout/dock";
import { useEditor } from "../store";
import { seek } from "../../viewer/playback";
import { HistoryPanel } from "./HistoryPanel";
import { SoundPanel } from "./SoundPanel";

const EMPTY: Partial<Record<PanelId, string>> = {
  effects: "Effects, transitions, titles and sound effects to drag onto clips.",
  inspector: "Select a clip to change its position, size, speed and sound.",
  colour: "Select a video or photo clip to grade it. Scopes sit next door to read the result.",
  scopes: "The waveform, parade, vectorscope and histogram of the frame under the playhead.",
  mixer: "Track faders, pan, mute and solo for every sound track.",
  captions: "Import an SRT or WebVTT file, or write captions, to see them here.",
};

function MediaList() {
  const assets = useEditor((s) => s.project?.assets ?? []);
  const picked = useEditor((s) => s.browserAsset);
  if (assets.length === 0) {
    return (
      <div className="panel-empty">
        <p>Media you add to the project shows here.</p>
        <button type="button" className="fen-btn fen-btn--secondary" onClick={() => runAction("file.import")}>
          <Icon name="import" size={16} />
          <span>Import media</span>
        </button>
      </div>
    );
  }
  return (
    <ul className="media-list" aria-label="Project media">
      {assets.map((a) => (
        <li key={a.id}>
          <button
            type="button"
            className={`media-row${a.id === picked ? " is-picked" : ""}`}
            aria-pressed={a.id === picked}
            onClick={() => useEditor.setState({ browserAsset: a.id })}
            onDoubleClick={() => useEditor.setState({ browserAsset: a.id, monitor: "source" })}
          >
            <Icon name={a.kind === "audio" ? "music" : a.kind === "image" ? "photos" : "film"} size={16} />
            <span>{a.name}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function MarkerList() {
  const markers = useEditor((s) => s.project?.markers ?? []);
  if (markers.length === 0) return <p className="panel-empty">Press M to add a marker at the playhead.</p>;
  return (
    <ul className="media-list" aria-label="Markers">
      {markers.map((m) => (
        <li key={m.id}>
          <button type="button" className="media-row" onClick={() => seek(m.t)}>
            <Icon name="marker" size={16} />
            <span>{m.name || `Marker at ${m.t.toFixed(2)} s`}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

export function PanelBody({ panel }: { panel: PanelId }) {
  switch (panel) {
    case "history":
      return <HistoryPanel />;
    case "sound":
      return <SoundPanel />;
    case "browser":
      return <MediaList />;
    case "markers":
      return <MarkerList />;
    default:
      return <p className="panel-empty">{EMPTY[panel]}</p>;
  }
}

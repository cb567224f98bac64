// Every marker of the project; a click moves the playhead to it.
import { Icon } from "../../kit/Icon";
import { useEditor } from "../store";
import { seek } from "../../viewer/playback";

export function MarkersPanel() {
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

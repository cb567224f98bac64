// Markers as buttons on the ruler: a press moves the playhead, the context menu recolours or
// deletes, and the name is written beside a marker when there is room for it.
import { remove_marker, update_marker, type Marker } from "@fennlow/engine";
import { openContextMenu, gap, type MenuItem } from "../../kit/Menu";
import { pause } from "../../viewer/playback";
import { applyEdit, seek } from "../store";
import { MARKER_COLOURS, markerRoom, markerTitle } from "./drawing";

export function markerMenu(m: Marker): MenuItem[] {
  return [
    ...MARKER_COLOURS.map((c): MenuItem => ({
      label: c.label,
      checked: m.colour === c.colour,
      onSelect: () => void applyEdit((p) => update_marker(p, m.id, { colour: c.colour }), "Marker colour"),
    })),
    gap,
    { label: "Delete marker", danger: true, onSelect: () => void applyEdit((p) => remove_marker(p, m.id), "Delete marker") },
  ];
}

export function RulerMarkers({
  markers,
  zoom,
  scroll,
  width,
}: {
  markers: readonly Marker[];
  zoom: number;
  scroll: number;
  width: number;
}) {
  return (
    <div className="tl-rmarks">
      {markers.map((m, i) => {
        const x = m.t * zoom - scroll;
        if (x < -170 || x > width + 10) return null;
        const room = markerRoom(markers, i, zoom);
        const title = markerTitle(m);
        return (
          <button
            key={m.id}
            type="button"
            className={`tl-rmark is-${m.colour}`}
            style={{ transform: `translateX(${x}px)` }}
            aria-label={title}
            data-tooltip={title}
            data-ruler-marker={m.id}
            onClick={() => {
              pause();
              seek(m.t);
            }}
            onContextMenu={(e) => openContextMenu(e, markerMenu(m))}
          >
            <span className="tl-rmark__flag" />
            {room >= 28 && m.name && (
              <span className="tl-rmark__name" style={{ maxWidth: room }}>
                {m.name}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}

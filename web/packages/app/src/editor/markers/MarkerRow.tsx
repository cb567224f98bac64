// One marker of the panel's list: colour, time, name, to-do state and note; its context menu
// holds the colours, the to-do switch and delete.
import { useState } from "react";
import { colour_labels, drop_frame_count, format_timecode, type FrameRate, type Marker } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { gap, openContextMenu, type MenuItem } from "../../kit/Menu";
import { tooltipProps } from "../../kit/tooltip";
import { seek } from "../../viewer/playback";
import {
  MARKER_COLOURS,
  colourName,
  deleteMarker,
  nextColour,
  renameMarker,
  setMarkerColour,
  setMarkerDone,
  setMarkerNote,
  setMarkerTodo,
} from "./markers";

const HEX = new Map<string, string>(colour_labels.map((l) => [l.id, l.colour]));

function menuFor(marker: Marker): MenuItem[] {
  return [
    ...MARKER_COLOURS.map((c) => ({
      label: c.name,
      checked: marker.colour === c.id,
      onSelect: () => setMarkerColour(marker.id, c.id),
    })),
    gap,
    marker.todo
      ? { label: "Not a to-do", icon: "close", onSelect: () => setMarkerTodo(marker.id, false) }
      : { label: "Make it a to-do", icon: "check-circle", onSelect: () => setMarkerTodo(marker.id, true) },
    gap,
    { label: "Delete marker", icon: "trash", danger: true, onSelect: () => deleteMarker(marker.id) },
  ];
}

export function MarkerRow({ marker, rate, current }: { marker: Marker; rate: FrameRate; current: boolean }) {
  const [noteOpen, setNoteOpen] = useState(false);
  const name = colourName(marker.colour);
  return (
    <li
      className={`marker-row${current ? " is-current" : ""}${marker.done ? " is-done" : ""}`}
      aria-label={marker.name.trim() || "Marker"}
      aria-current={current ? "true" : undefined}
      onContextMenu={(e) => openContextMenu(e, menuFor(marker))}
    >
      <div className="marker-row__line">
        <button
          type="button"
          className="marker-row__dot"
          style={{ background: HEX.get(marker.colour) }}
          aria-label={`Colour: ${name}`}
          {...tooltipProps(`${name}. Click for the next colour`)}
          onClick={() => setMarkerColour(marker.id, nextColour(marker.colour))}
        />
        <button
          type="button"
          className="marker-row__time"
          aria-label={`Go to ${format_timecode(marker.t, rate, { dropFrame: drop_frame_count(rate) > 0 })}`}
          onClick={() => seek(marker.t)}
        >
          {format_timecode(marker.t, rate, { dropFrame: drop_frame_count(rate) > 0 })}
        </button>
        <input
          className="fen-input marker-row__name"
          placeholder="Name"
          aria-label="Marker name"
          value={marker.name}
          onChange={(e) => renameMarker(marker.id, e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === "Escape") e.currentTarget.blur();
          }}
        />
        {marker.todo && (
          <button
            type="button"
            className="marker-row__done"
            aria-pressed={marker.done === true}
            {...tooltipProps(marker.done ? "Mark as not done" : "Mark as done")}
            onClick={() => setMarkerDone(marker.id, !marker.done)}
          >
            <Icon name={marker.done ? "check-circle" : "check"} size={14} />
            Done
          </button>
        )}
        <button
          type="button"
          className={`marker-row__note-toggle${marker.note ? " has-note" : ""}`}
          aria-expanded={noteOpen}
          onClick={() => setNoteOpen(!noteOpen)}
        >
          {noteOpen ? "Hide note" : "Note"}
        </button>
      </div>
      {noteOpen && (
        <textarea
          className="fen-textarea marker-row__note"
          placeholder="A note for this moment"
          aria-label="Marker note"
          rows={2}
          value={marker.note ?? ""}
          onChange={(e) => setMarkerNote(marker.id, e.currentTarget.value)}
        />
      )}
    </li>
  );
}

// Every marker of the project as named moments, to-dos and chapters.
import { useEffect, useState } from "react";
import type { Marker } from "@fennlow/engine";
import { Button, IconButton } from "../../kit/Button";
import { Segmented } from "../../kit/controls";
import { actionKeyLabel, runAction } from "../actions/registry";
import { addMarkerAtPlayhead } from "../commands";
import { MarkerRow } from "../markers/MarkerRow";
import { currentMarkerId, saveChapters } from "../markers/markers";
import { playheadSignal, useEditor } from "../store";
import "../markers/markers.css";

const NO_MARKERS: readonly Marker[] = [];

type View = "all" | "todo";

/** The current marker, followed every frame without re-rendering the panel. */
function useCurrentMarker(markers: readonly Marker[]): string | null {
  const [id, setId] = useState(() => currentMarkerId(markers, playheadSignal.get()));
  useEffect(() => {
    setId(currentMarkerId(markers, playheadSignal.get()));
    return playheadSignal.subscribe((t) => setId(currentMarkerId(markers, t)));
  }, [markers]);
  return id;
}

export function MarkersPanel() {
  const markers = useEditor((s) => s.project?.markers ?? NO_MARKERS);
  const rate = useEditor((s) => s.project?.settings.fps);
  const [view, setView] = useState<View>("all");
  const current = useCurrentMarker(markers);
  if (!rate) return null;
  const openTodos = markers.filter((m) => m.todo && !m.done).length;
  const shown = view === "todo" ? markers.filter((m) => m.todo) : markers;
  const none = markers.length === 0;
  return (
    <div className="markers-panel">
      <Segmented<View>
        value={view}
        ariaLabel="Markers shown"
        full
        size="s"
        onChange={setView}
        options={[
          { value: "all", label: markers.length > 0 ? `All ${markers.length}` : "All" },
          { value: "todo", label: openTodos > 0 ? `To do ${openTodos}` : "To do" },
        ]}
      />
      <div className="markers-panel__bar">
        <IconButton
          icon="chevron-left"
          label="Previous marker"
          kbd={actionKeyLabel("mark.prev")}
          disabled={none}
          onClick={() => runAction("mark.prev")}
        />
        <IconButton
          icon="chevron-right"
          label="Next marker"
          kbd={actionKeyLabel("mark.next")}
          disabled={none}
          onClick={() => runAction("mark.next")}
        />
        <Button size="s" variant="ghost" icon="list" disabled={none} onClick={() => void saveChapters()}>
          Save chapters
        </Button>
        <Button size="s" icon="marker" kbd={actionKeyLabel("mark.marker")} onClick={addMarkerAtPlayhead}>
          Add marker
        </Button>
      </div>
      {shown.length === 0 ? (
        view === "todo" ? (
          <p className="panel-empty">No to-dos. Right-click a marker to make it one.</p>
        ) : (
          <div className="panel-empty">
            <p>Press M while playing to drop a marker. Name them to make chapters.</p>
            <Button icon="marker" onClick={addMarkerAtPlayhead}>
              Add a marker
            </Button>
          </div>
        )
      ) : (
        <ol className="marker-list" aria-label="Markers">
          {shown.map((m) => (
            <MarkerRow key={m.id} marker={m} rate={rate} current={m.id === current} />
          ))}
        </ol>
      )}
    </div>
  );
}

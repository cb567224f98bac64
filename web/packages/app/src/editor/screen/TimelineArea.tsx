// A plain view of the tracks and their clips under the viewer: click a clip to select it
// (Ctrl or Shift adds it), click the ruler to move the playhead.
import type { PointerEvent } from "react";
import { project_duration } from "@fennlow/engine";
import { seek, select, useEditor } from "../store";

export function TimelineArea() {
  const project = useEditor((s) => s.project);
  const zoom = useEditor((s) => s.zoom);
  const playhead = useEditor((s) => s.playhead);
  const selection = useEditor((s) => s.selection);
  if (!project) return null;
  const width = Math.max(600, (project_duration(project) + 5) * zoom);
  const seekAt = (e: PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    seek((e.clientX - box.left) / zoom);
  };
  return (
    <section className="timeline-area" aria-label="Timeline">
      <div className="timeline-heads">
        <div className="timeline-heads__ruler" />
        {project.tracks.map((t) => (
          <div key={t.id} className="timeline-head">
            {t.name}
          </div>
        ))}
      </div>
      <div className="timeline-scroll">
        <div className="timeline-lanes" data-timeline-lanes="" style={{ width }}>
          <div className="timeline-ruler" role="slider" aria-label="Playhead" aria-valuenow={playhead} aria-valuemin={0} tabIndex={-1} onPointerDown={seekAt} />
          {project.tracks.map((t) => (
            <div key={t.id} className={`timeline-lane is-${t.kind}`} data-track={t.id}>
              {t.clips.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  className={`timeline-clip${selection.includes(c.id) ? " is-selected" : ""}`}
                  style={{ left: c.start * zoom, width: Math.max(4, c.duration * zoom) }}
                  data-clip={c.id}
                  aria-pressed={selection.includes(c.id)}
                  onClick={(e) => select([c.id], e.ctrlKey || e.metaKey || e.shiftKey)}
                >
                  {c.name || "Clip"}
                </button>
              ))}
            </div>
          ))}
          <div className="timeline-playhead" style={{ left: playhead * zoom }} aria-hidden />
        </div>
      </div>
    </section>
  );
}

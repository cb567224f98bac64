// The timeline panel: tracks and the clips in view, the ruler and the playhead, and the pointer
// edits on clips. The view (scroll, width, wheel zoom) lives in useTimelineView, the pointer
// edits in useClipEdits, the ruler in useRuler; this puts them together.
import { useMemo, useRef, useState } from "react";
import { find_clip, project_duration, timeline_beats, type Asset, type Project } from "@fennlow/engine";
import { useEditor, type Tool } from "../store";
import { contentHeight, contentWidth, layoutLanes, renderWindow, RULER_HEIGHT, type TimelineWorkspace } from "./geometry";
import { useTimelineDrops, type DropView } from "./drops";
import { clipInView, keyframeTarget } from "./drawing";
import { EasyClipBar } from "./EasyClipBar";
import { LaneView } from "./LaneView";
import { RulerMarkers } from "./RulerMarkers";
import { TimelineToolbar } from "./Toolbar";
import { TrackHeads } from "./TrackHeads";
import { useClipEdits } from "./useClipEdits";
import { pressRuler, useRuler } from "./useRuler";
import { usePlayheadFollow, useTimelineView } from "./useTimelineView";
import "./timeline.css";

export function Timeline({ workspace }: { workspace: TimelineWorkspace }) {
  const stored = useEditor((s) => s.project);
  const zoom = useEditor((s) => s.zoom);
  const selection = useEditor((s) => s.selection);
  const chosenTool = useEditor((s) => s.tool);
  const snapping = useEditor((s) => s.snapping);
  const missing = useEditor((s) => s.missing);
  const inPoint = useEditor((s) => s.inPoint);
  const outPoint = useEditor((s) => s.outPoint);
  const keyframeLanes = useEditor((s) => s.keyframeLanes);
  const tool: Tool = workspace === "darazav" ? "select" : chosenTool;
  const full = workspace === "dadurid";

  // A drag's result, drawn in place of the present project until the release.
  const [preview, setPreview] = useState<Project | null>(null);
  const lanesRef = useRef<HTMLDivElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const rulerRef = useRef<HTMLCanvasElement>(null);
  const headsRef = useRef<HTMLDivElement>(null);

  const project = preview ?? stored;
  const duration = project ? project_duration(project) : 0;
  const rowsOf = useMemo(
    () => (project ? keyframeTarget(project, selection, keyframeLanes, workspace) : null),
    [project, selection, keyframeLanes, workspace],
  );
  const lanes = useMemo(() => (project ? layoutLanes(project, workspace, rowsOf) : []), [project, workspace, rowsOf]);
  const assets = useMemo(() => new Map<string, Asset>((project?.assets ?? []).map((a) => [a.id, a])), [project?.assets]);
  // Beats follow the present project: a drag's intermediate results do not redraw the ruler.
  const beats = useMemo(() => (stored ? timeline_beats(stored) : []), [stored?.tracks, stored?.assets]);
  // A drag that needs a new track gets one with a new id at every step: its lane keeps one key
  // so that it is built once, not removed and inserted again (with a style pass over every
  // lane) at every frame.
  const laneKeys = useMemo(() => {
    const known = new Set(stored?.tracks.map((t) => t.id) ?? []);
    let n = 0;
    return lanes.map((l) => (known.has(l.track.id) ? l.track.id : `new:${n++}`));
  }, [lanes, stored?.tracks]);

  const v = useTimelineView(lanesRef, zoom, duration, stored !== null);
  const { scroll, width, lz, ls } = v;
  const win = renderWindow(ls, width, lz);
  const dropView = useRef<DropView>({ lanes, scroll, zoom });
  dropView.current = { lanes, scroll, zoom };
  useTimelineDrops(lanesRef, dropView);
  usePlayheadFollow(playheadRef, v, zoom, duration);
  useRuler(rulerRef, zoom, scroll, width, inPoint, outPoint, beats);
  const edits = useClipEdits({ stored, lanes, tool, zoom, snapping, duration, full, lanesRef, view: v, setPreview });

  if (!stored || !project) return null;
  const height = contentHeight(lanes);
  const selected = new Set(selection);
  const missingAssets = new Set(missing);
  const selectedOne = !full && selection.length === 1 && !edits.moving ? find_clip(project, selection[0]) : undefined;
  // The bar belongs to its clip: once the clip is scrolled out of view the bar goes too.
  const barClip =
    selectedOne && clipInView(selectedOne.clip.start * lz, Math.max(2, selectedOne.clip.duration * lz), ls, width)
      ? selectedOne
      : undefined;
  const barLane = barClip ? lanes.find((l) => l.track.id === barClip.track.id) : undefined;

  return (
    <section className={`timeline-area tl${v.zooming ? " is-zooming" : ""}`} aria-label="Timeline" data-workspace={workspace}>
      <TimelineToolbar workspace={workspace} lanesWidth={width} />
      <div className="tl-body">
        {full && (
          <TrackHeads lanes={lanes} laneKeys={laneKeys} height={height} rowsOf={rowsOf} fps={stored.settings.fps} headsRef={headsRef} />
        )}
        <div className="tl-main">
          <div className="tl-rulerbox" style={{ height: RULER_HEIGHT }}>
            <canvas
              ref={rulerRef}
              className="timeline-ruler tl-ruler"
              style={{ width, height: RULER_HEIGHT }}
              role="slider"
              aria-label="Playhead"
              aria-valuemin={0}
              aria-valuemax={duration}
              aria-valuenow={useEditor.getState().playhead}
              tabIndex={-1}
              onPointerDown={(e) => pressRuler(e, v.view)}
            />
            <RulerMarkers markers={project.markers} zoom={zoom} scroll={scroll} width={width} />
          </div>
          <div
            ref={lanesRef}
            className={`tl-lanes is-tool-${tool}`}
            data-timeline-lanes=""
            onPointerDown={edits.onPointerDown}
            onPointerMove={edits.onPointerMove}
            onPointerUp={edits.onPointerEnd}
            onPointerCancel={edits.onPointerEnd}
            onPointerLeave={edits.onPointerLeave}
            onContextMenu={edits.onContextMenu}
            onScroll={(e) => {
              // The headers follow the lanes' vertical scroll.
              if (headsRef.current) headsRef.current.scrollTop = e.currentTarget.scrollTop;
            }}
          >
            <div
              className="tl-content"
              style={{
                width: contentWidth(duration, lz, width),
                height,
                transform: `translateX(${-scroll}px)${lz !== zoom ? ` scaleX(${zoom / lz})` : ""}`,
                transformOrigin: "0 0",
              }}
              data-window={`${win.start}:${win.step}:${lz}`}
            >
              {inPoint !== null && outPoint !== null && outPoint > inPoint && (
                <div className="tl-range" style={{ left: inPoint * lz, width: (outPoint - inPoint) * lz }} />
              )}
              {lanes.map((l, i) => (
                <LaneView
                  key={laneKeys[i]}
                  lane={l}
                  workspace={workspace}
                  win={win}
                  lz={lz}
                  ls={ls}
                  width={width}
                  assets={assets}
                  selected={selected}
                  missingAssets={missingAssets}
                  dropped={edits.dropped}
                  lifted={edits.lifted}
                  rowsOf={rowsOf}
                />
              ))}
              {project.markers.map((m) => (
                <div key={m.id} className={`tl-marker is-${m.colour}`} style={{ left: m.t * lz }} data-marker={m.id} />
              ))}
              {edits.snapLine !== null && <div className="tl-snap" style={{ left: edits.snapLine * lz }} />}
              {edits.blade !== null && <div className="tl-blade" style={{ left: edits.blade * lz }} />}
              {barClip && barLane && (
                <EasyClipBar
                  project={project}
                  clip={barClip.clip}
                  track={barClip.track}
                  zoom={lz}
                  scroll={ls}
                  width={width}
                  lane={barLane}
                />
              )}
            </div>
            {full && !snapping && <span className="tl-snapping-off">Snapping off</span>}
          </div>
          <div ref={playheadRef} className="timeline-playhead tl-playhead" aria-hidden />
        </div>
      </div>
    </section>
  );
}

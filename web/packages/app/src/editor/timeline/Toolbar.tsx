// The bar above the timeline: tools, switches, split, marker, tracks and zoom in the full
// workspace; adding clips, a summary and zoom in the easy one.
import { add_track, project_duration } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { DropdownMenu } from "../../kit/Menu";
import { actionKeyLabel, runAction } from "../actions/registry";
import { pickAndPlace } from "../../project/importing";
import { applyEdit, useEditor, zoomToFit, type Tool } from "../store";
import { shortDuration, sliderFromZoom, zoomFromSlider, type TimelineWorkspace } from "./geometry";

const TOOLS: readonly { id: Tool; label: string; action: string; icon: string }[] = [
  { id: "select", label: "Select", action: "tool.select", icon: "select" },
  { id: "track-select", label: "Track select forward", action: "tool.trackSelect", icon: "track-select" },
  { id: "ripple", label: "Ripple trim", action: "tool.ripple", icon: "ripple" },
  { id: "roll", label: "Roll", action: "tool.roll", icon: "roll" },
  { id: "slip", label: "Slip", action: "tool.slip", icon: "slip" },
  { id: "slide", label: "Slide", action: "tool.slide", icon: "slide" },
  { id: "blade", label: "Blade", action: "tool.blade", icon: "blade" },
  { id: "hand", label: "Hand", action: "tool.hand", icon: "hand" },
  { id: "zoom", label: "Zoom", action: "tool.zoom", icon: "zoom-in" },
];

function BarButton({
  label,
  icon,
  action,
  pressed,
  onClick,
}: {
  label: string;
  icon: string;
  action?: string;
  pressed?: boolean;
  onClick: () => void;
}) {
  const key = action ? actionKeyLabel(action) : undefined;
  return (
    <button
      type="button"
      className={`fen-btn fen-btn--ghost fen-icon-btn tl-bar__btn${pressed ? " is-active" : ""}`}
      aria-label={label}
      aria-pressed={pressed}
      data-tooltip={label}
      data-kbd={key}
      onClick={onClick}
    >
      <Icon name={icon} size={16} />
    </button>
  );
}

/** One menu for new tracks: a video track goes above, a sound track below. */
function AddTrackMenu() {
  const items = [
    { label: "Add video track", icon: "film", onSelect: () => applyEdit((p) => add_track(p, "video"), "Add track") },
    { label: "Add audio track", icon: "music", onSelect: () => applyEdit((p) => add_track(p, "audio", { above: false }), "Add track") },
  ];
  return (
    <DropdownMenu
      items={items}
      trigger={(open, toggle) => (
        <button
          type="button"
          className={`fen-btn fen-btn--ghost fen-icon-btn tl-bar__btn${open ? " is-active" : ""}`}
          aria-label="Add track"
          aria-haspopup="menu"
          aria-expanded={open}
          data-tooltip="Add track"
          onClick={toggle}
        >
          <Icon name="add" size={16} />
        </button>
      )}
    />
  );
}

function ZoomControl({ lanesWidth }: { lanesWidth: number }) {
  const zoom = useEditor((s) => s.zoom);
  return (
    <div className="tl-zoom">
      <BarButton label="Zoom out" icon="zoom-out" action="tl.zoomOut" onClick={() => runAction("tl.zoomOut")} />
      <input
        type="range"
        aria-label="Timeline zoom"
        min={0}
        max={1}
        step={0.001}
        value={sliderFromZoom(zoom)}
        onChange={(e) => useEditor.setState({ zoom: zoomFromSlider(Number(e.currentTarget.value)) })}
      />
      <BarButton label="Zoom in" icon="zoom-in" action="tl.zoomIn" onClick={() => runAction("tl.zoomIn")} />
      <BarButton label="Zoom to fit" icon="fit" action="tl.fit" onClick={() => zoomToFit(lanesWidth > 0 ? lanesWidth : 1100)} />
    </div>
  );
}

export function TimelineToolbar({ workspace, lanesWidth }: { workspace: TimelineWorkspace; lanesWidth: number }) {
  const tool = useEditor((s) => s.tool);
  const snapping = useEditor((s) => s.snapping);
  const linking = useEditor((s) => s.linking);
  const keyframeLanes = useEditor((s) => s.keyframeLanes);
  const project = useEditor((s) => s.project);
  if (workspace === "darazav") {
    const main = project?.tracks.find((t) => t.main);
    const count = main?.clips.length ?? 0;
    return (
      <div className="tl-bar" role="toolbar" aria-label="Timeline tools">
        <button
          type="button"
          className="fen-btn fen-btn--secondary"
          data-tooltip="Add clips to the end"
          onClick={() => void pickAndPlace()}
        >
          <Icon name="add" size={16} />
          <span>Add clips</span>
        </button>
        <span className="tl-bar__summary">{`${count}${count === 1 ? " clip" : " clips"} · ${shortDuration(project ? project_duration(project) : 0)}`}</span>
        <span className="tl-bar__grow" />
        <ZoomControl lanesWidth={lanesWidth} />
      </div>
    );
  }
  return (
    <div className="tl-bar" role="toolbar" aria-label="Timeline tools">
      {TOOLS.map((t) => (
        <BarButton
          key={t.id}
          label={t.label}
          icon={t.icon}
          action={t.action}
          pressed={tool === t.id}
          onClick={() => useEditor.setState({ tool: t.id })}
        />
      ))}
      <span className="tl-bar__sep" />
      <BarButton
        label={snapping ? "Snapping on" : "Snapping off"}
        icon="magnet"
        pressed={snapping}
        onClick={() => useEditor.setState({ snapping: !snapping })}
      />
      <BarButton
        label={linking ? "Linked selection on" : "Linked selection off"}
        icon={linking ? "link" : "unlink"}
        pressed={linking}
        onClick={() => useEditor.setState({ linking: !linking })}
      />
      <BarButton
        label={keyframeLanes ? "Keyframe rows shown" : "Keyframe rows hidden"}
        icon="keyframe"
        pressed={keyframeLanes}
        onClick={() => useEditor.setState({ keyframeLanes: !keyframeLanes })}
      />
      <span className="tl-bar__sep" />
      <BarButton label="Split at playhead" icon="split" action="edit.split" onClick={() => runAction("edit.split")} />
      <BarButton label="Add marker" icon="marker" action="mark.marker" onClick={() => runAction("mark.marker")} />
      <AddTrackMenu />
      <span className="tl-bar__grow" />
      <ZoomControl lanesWidth={lanesWidth} />
    </div>
  );
}

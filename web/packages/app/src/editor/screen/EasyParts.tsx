// The easy workspace's tool rail and the drawer it opens.
import { Browser } from "../media/Browser";
import { IconButton } from "../../kit/Button";
import { runAction } from "../actions/registry";
import { useEditor } from "../store";

export const RAIL_TOOLS = [
  { id: "media", label: "Media", icon: "photos" },
  { id: "text", label: "Text", icon: "text" },
  { id: "stickers", label: "Stickers", icon: "sticker" },
  { id: "effects", label: "Effects", icon: "effect" },
  { id: "transitions", label: "Transitions", icon: "transition" },
  { id: "music", label: "Music", icon: "music" },
  { id: "filters", label: "Filters", icon: "filter" },
  { id: "beat", label: "Beat sync", icon: "beat" },
  { id: "adjust", label: "Adjust", icon: "adjust" },
  { id: "captions", label: "Captions", icon: "captions" },
] as const;

export function ToolRail() {
  const tool = useEditor((s) => s.dockTool);
  return (
    <nav className="tool-rail" aria-label="Tools">
      {RAIL_TOOLS.map((t) => (
        <IconButton
          key={t.id}
          icon={t.icon}
          label={t.label}
          side="right"
          active={tool === t.id}
          className="tool-rail__button"
          size={20}
          onClick={() => useEditor.setState({ dockTool: tool === t.id ? "" : t.id })}
        />
      ))}
    </nav>
  );
}

const DRAWER_TEXT: Record<string, string> = {
  media: "Media you add to the project shows here.",
  text: "Titles and text styles to drop on the timeline.",
  stickers: "Stickers and emoji to drop on the timeline.",
  effects: "Effects to drag onto a clip.",
  transitions: "Transitions to drop between two clips.",
  music: "Music and sound effects for your video.",
  filters: "Looks that change a clip's colour in one click.",
  beat: "Find the beat of a song and cut to it.",
  adjust: "Brightness, contrast, colour and more for the selected clip.",
  captions: "Import captions from an SRT or WebVTT file.",
};

export function Drawer() {
  const tool = useEditor((s) => s.dockTool);
  const info = RAIL_TOOLS.find((t) => t.id === tool);
  if (!info) return null;
  return (
    <aside className="drawer" aria-label={info.label}>
      <h2 className="drawer__title">{info.label}</h2>
      {info.id === "media" ? <Browser dense={false} /> : <p className="panel-empty">{DRAWER_TEXT[info.id]}</p>}
      {info.id === "captions" && (
        <button type="button" className="fen-btn fen-btn--secondary" onClick={() => runAction("add.captions")}>
          <span>Captions from a file</span>
        </button>
      )}
    </aside>
  );
}

// The easy workspace's tool rail with its format cards, and the drawer the chosen tool opens.
import { IconButton } from "../../kit/Button";
import { Icon } from "../../kit/Icon";
import { DrawerContents } from "../easy/Drawers";
import { FormatRail } from "../easy/FormatRail";
import { RAIL_TOOLS } from "../easy/tools";
import { useEditor } from "../store";
import "../easy/easy.css";

export { RAIL_TOOLS };

export function ToolRail() {
  const tool = useEditor((s) => s.dockTool);
  return (
    <div className="easy-rail">
      <nav className="tool-rail" aria-label="Tools">
        {RAIL_TOOLS.map((t) => (
          <IconButton
            key={t.id}
            icon={t.icon}
            label={t.label}
            data-tooltip={`${t.label}: ${t.hint}`}
            side="right"
            active={tool === t.id}
            className="tool-rail__button"
            size={20}
            onClick={() => useEditor.setState({ dockTool: tool === t.id ? "" : t.id })}
          />
        ))}
      </nav>
      <FormatRail />
    </div>
  );
}

export function Drawer() {
  const tool = useEditor((s) => s.dockTool);
  const info = RAIL_TOOLS.find((t) => t.id === tool);
  if (!info) return null;
  return (
    <aside className="drawer" aria-label={info.label}>
      <header className="drawer__head">
        <h2 className="drawer__title">
          <Icon name={info.icon} size={18} />
          {info.label}
        </h2>
        <IconButton icon="close" label="Close" size={16} onClick={() => useEditor.setState({ dockTool: "" })} />
      </header>
      <p className="drawer__hint">{info.hint}</p>
      <DrawerContents tool={info.id} />
    </aside>
  );
}

// The editing screen's title bar: back to projects, the project's name, undo and redo, the two
// workspaces, the layout menu and the screen's main actions.
import { useEffect, useState } from "react";
import { edit_document } from "@fennlow/engine";
import { Button, IconButton } from "../../kit/Button";
import { Segmented } from "../../kit/controls";
import { DropdownMenu, gap, type MenuItem } from "../../kit/Menu";
import { ProductMark } from "../../kit/ProductMark";
import { closeToHome } from "../../project/driver";
import { actionKeyLabel, runAction } from "../actions/registry";
import { LAYOUT_PRESETS } from "../layout/dock";
import { useLayoutState } from "../layout/store";
import { applyEdit, isDirty, redo, setWorkspace, undo, useEditor } from "../store";
import { TaskButton } from "./TaskButton";
import { AccountMenu } from "../../account/AccountMenu";
import { DriveActivityButton } from "../../drive/DriveActivityButton";
import type { Workspace } from "../../prefs/workspace";

const WORKSPACES = [
  { value: "darazav" as Workspace, label: "Darazav", icon: "darazav", title: "Easy editing" },
  { value: "dadurid" as Workspace, label: "Dadurid", icon: "dadurid", title: "Full editing" },
];

/** A new name for the project, or null to keep the old one. */
export function usableName(text: string, old: string): string | null {
  const name = text.trim().slice(0, 120);
  return name === "" || name === old ? null : name;
}

function NameField() {
  const name = useEditor((s) => s.project?.name ?? "");
  const dirty = useEditor((s) => isDirty(s) && s.path !== null);
  const [text, setText] = useState(name);
  useEffect(() => setText(name), [name]);
  const commit = () => {
    const next = usableName(text, name);
    if (next === null) setText(name);
    else applyEdit((p) => edit_document(p, (copy) => void (copy.name = next)), "Rename project");
  };
  return (
    <span className="title-name">
      <input
        className="title-name__field"
        aria-label="Project name"
        value={text}
        maxLength={120}
        size={Math.min(32, Math.max(6, text.length + 1))}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
          else if (e.key === "Escape") {
            setText(name);
            // Blur after the text is put back, so the old name is what gets committed.
            const field = e.currentTarget;
            requestAnimationFrame(() => field.blur());
          }
        }}
      />
      <span
        className={`title-name__dot${dirty ? " is-dirty" : ""}`}
        role="img"
        aria-label={dirty ? "Changes not saved yet" : "Saved"}
        data-tooltip={dirty ? "Changes not saved yet" : "Saved"}
      />
    </span>
  );
}

function LayoutMenu() {
  const preset = useLayoutState((s) => s.preset);
  const items = (): MenuItem[] => [
    ...LAYOUT_PRESETS.map((p) => ({
      label: p.label,
      checked: p.id === preset,
      shortcut: actionKeyLabel(`window.preset.${p.id}`),
      onSelect: () => runAction(`window.preset.${p.id}`),
    })),
    gap,
    { label: "Reset layout", onSelect: () => runAction("window.reset") },
  ];
  const current = LAYOUT_PRESETS.find((p) => p.id === preset)!;
  return (
    <DropdownMenu
      items={items}
      trigger={(open, toggle) => (
        <Button variant="ghost" size="s" icon="panel-left" aria-expanded={open} tooltip="Panel layout" onClick={toggle}>
          {current.label}
        </Button>
      )}
    />
  );
}

export function TitleBar() {
  const workspace = useEditor((s) => s.workspace);
  const canUndo = useEditor((s) => s.canUndo);
  const canRedo = useEditor((s) => s.canRedo);
  const undoLabel = useEditor((s) => s.undoLabel);
  const redoLabel = useEditor((s) => s.redoLabel);
  const full = workspace === "dadurid";
  return (
    <header className="title-bar" data-shell-drag-region="">
      <div className="title-bar__start">
        <Button variant="ghost" size="s" icon="chevron-left" onClick={() => void closeToHome()}>
          Projects
        </Button>
        <ProductMark size={20} />
        <NameField />
        <IconButton
          icon="undo"
          label={canUndo ? `Undo ${undoLabel}` : "Nothing to undo"}
          kbd={actionKeyLabel("edit.undo")}
          disabled={!canUndo}
          onClick={undo}
        />
        <IconButton
          icon="redo"
          label={canRedo ? `Redo ${redoLabel}` : "Nothing to redo"}
          kbd={actionKeyLabel("edit.redo")}
          disabled={!canRedo}
          onClick={redo}
        />
      </div>
      <div className="title-bar__middle">
        <Segmented value={workspace} options={WORKSPACES} onChange={setWorkspace} ariaLabel="Workspace" size="s" />
        {full && <LayoutMenu />}
      </div>
      <div className="title-bar__end">
        {!full && <TaskButton compact />}
        <DriveActivityButton />
        <AccountMenu />
        <Button
          variant="ghost"
          size="s"
          icon="command"
          kbd={actionKeyLabel("app.palette")}
          tooltip="Find any action"
          onClick={() => runAction("app.palette")}
        >
          Actions
        </Button>
        <IconButton icon="settings" label="Settings" kbd={actionKeyLabel("app.settings")} onClick={() => runAction("app.settings")} />
        <Button variant="secondary" size="s" icon="share" tooltip="Share to social" onClick={() => runAction("file.share")}>
          Share
        </Button>
        <Button
          variant="fire"
          size="s"
          icon="export"
          tooltip="Export a video file"
          kbd={actionKeyLabel("file.export")}
          onClick={() => runAction("file.export")}
        >
          Export
        </Button>
      </div>
    </header>
  );
}

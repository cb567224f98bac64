// The command palette: type part of an action's name, move with the arrows, run with Enter or a
// click. Recently run actions come first the next time it opens.
import { useEffect, useMemo, useRef, useState } from "react";
import { Icon } from "../../kit/Icon";
import { Sheet } from "../../kit/Sheet";
import { keyString } from "../actions/keys";
import { markRun } from "../actions/marks";
import { ACTIONS, actionKeyLabel, findAction, isAvailable, type Action } from "../actions/registry";
import { paletteSections, readRecent, rememberRecent } from "../palette";
import { useEditor } from "../store";
import { toast } from "../../kit/toast";
import { errorMessage } from "../../backend/errors";
import "../sheets/sheets.css";

/** A picture for the actions that do not name their own. */
const GROUP_ICONS: Record<string, string> = {
  File: "folder",
  Edit: "select",
  Clip: "film",
  Playback: "play",
  Marks: "marker",
  Timeline: "layers",
  Sequence: "settings",
  Tools: "pointer",
  View: "eye",
  Window: "panel-right",
  Add: "add",
  Graphics: "text",
  Help: "help",
};

/** Actions the palette offers: those that can run now, and every tool. */
function listed(action: Action): boolean {
  return !action.when || isAvailable(action) || action.group === "Tools";
}

function runFromPalette(action: Action): void {
  useEditor.setState({ paletteOpen: false });
  rememberRecent(action.id);
  // The palette's scrim is gone by the next frame, so what the action opens gets the keys.
  requestAnimationFrame(() => {
    markRun(action.id);
    void Promise.resolve()
      .then(action.run)
      .catch((error) => toast(errorMessage(error), { tone: "error" }));
  });
}

export function Palette() {
  const [query, setQuery] = useState("");
  const [focused, setFocused] = useState(0);
  const [recent] = useState(() => readRecent((id) => findAction(id) !== undefined));
  const list = useRef<HTMLUListElement>(null);
  const close = () => useEditor.setState({ paletteOpen: false });
  const sections = useMemo(() => paletteSections(ACTIONS.filter(listed), query, recent), [query, recent]);
  const flat = useMemo(() => sections.flatMap((s) => s.actions), [sections]);
  useEffect(() => {
    list.current?.querySelector(".is-focused")?.scrollIntoView?.({ block: "nearest" });
  }, [focused]);
  let row = 0;
  return (
    <Sheet onClose={close} width={560} label="Command palette" className="palette">
      <input
        className="fen-input palette__search"
        aria-label="Find an action"
        placeholder="Type an action, like split or export"
        value={query}
        spellCheck={false}
        onChange={(e) => {
          setQuery(e.target.value);
          setFocused(0);
        }}
        onKeyDown={(e) => {
          if (keyString(e.nativeEvent) === "mod+k") {
            e.preventDefault();
            e.stopPropagation();
            close();
          } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            const n = flat.length;
            if (n > 0) setFocused((f) => (f + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
          } else if (e.key === "Enter") {
            e.preventDefault();
            const action = flat[focused];
            if (action) runFromPalette(action);
          }
        }}
      />
      <ul ref={list} className="palette__list" role="listbox" aria-label="Actions">
        {flat.length === 0 && <li className="panel-empty">{`No action called “${query.trim()}”.`}</li>}
        {sections.map((section) => (
          <li key={section.title} role="presentation" className="palette__section">
            <div className="palette__heading" aria-hidden>
              {section.title}
            </div>
            <ul role="group" aria-label={section.title}>
              {section.actions.map((a) => {
                const index = row++;
                const key = actionKeyLabel(a.id);
                return (
                  <li key={a.id} role="option" aria-selected={index === focused}>
                    <button
                      type="button"
                      tabIndex={-1}
                      className={`palette__row${index === focused ? " is-focused" : ""}`}
                      data-action={a.id}
                      onPointerMove={() => index !== focused && setFocused(index)}
                      onClick={() => runFromPalette(a)}
                    >
                      <Icon name={a.icon ?? GROUP_ICONS[a.group] ?? "command"} size={14} className="palette__icon" />
                      <span className="palette__label">{a.label}</span>
                      {section.showGroup && <span className="palette__group">{a.group}</span>}
                      {key && <kbd className="fen-kbd">{key}</kbd>}
                    </button>
                  </li>
                );
              })}
            </ul>
          </li>
        ))}
      </ul>
    </Sheet>
  );
}

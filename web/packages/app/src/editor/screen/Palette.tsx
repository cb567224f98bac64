// The command palette: every available action by name, run with Enter or a click.
import { useMemo, useState } from "react";
import { Sheet } from "../../kit/Sheet";
import { ACTIONS, actionKeyLabel, isAvailable, runAction } from "../actions/registry";
import { useEditor } from "../store";

export function Palette() {
  const [query, setQuery] = useState("");
  const [focused, setFocused] = useState(0);
  const close = () => useEditor.setState({ paletteOpen: false });
  const matches = useMemo(() => {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    return ACTIONS.filter((a) => a.id !== "app.palette" && isAvailable(a)).filter((a) => {
      const text = `${a.label} ${a.group}`.toLowerCase();
      return words.every((w) => text.includes(w));
    });
  }, [query]);
  const run = (id: string) => {
    close();
    runAction(id);
  };
  return (
    <Sheet onClose={close} width={520} label="Command palette" className="palette">
      <input
        className="fen-input palette__search"
        aria-label="Find an action"
        placeholder="Find an action"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setFocused(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            const n = matches.length;
            if (n > 0) setFocused((f) => (f + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
          } else if (e.key === "Enter" && matches[focused]) {
            e.preventDefault();
            run(matches[focused].id);
          }
        }}
      />
      <ul className="palette__list" role="listbox" aria-label="Actions">
        {matches.length === 0 && <li className="panel-empty">No action matches that.</li>}
        {matches.map((a, i) => (
          <li key={a.id} role="option" aria-selected={i === focused}>
            <button type="button" className={`palette__row${i === focused ? " is-focused" : ""}`} data-action={a.id} onClick={() => run(a.id)}>
              <span>{a.label}</span>
              <span className="palette__group">{a.group}</span>
              {actionKeyLabel(a.id) && <kbd className="fen-kbd">{actionKeyLabel(a.id)}</kbd>}
            </button>
          </li>
        ))}
      </ul>
    </Sheet>
  );
}

// Settings, Keyboard shortcuts: adopt a key map, or give any action the key you press.
import { useEffect, useState } from "react";
import { Button } from "../kit/Button";
import { isMac, Select } from "../kit/controls";
import { usePrefs } from "../prefs/prefs";
import { KEY_PRESETS, keyLabel, keyString } from "../editor/actions/keys";
import {
  ACTIONS,
  applyKeyPreset,
  assignActionKey,
  currentKeyPreset,
  currentKeys,
  resetAllKeys,
  restoreActionKeys,
  type Action,
} from "../editor/actions/registry";

const OWN = "own";
const GROUPS = [...new Set(ACTIONS.map((a) => a.group))];

function Row({ action, recording, moved, onRecord }: { action: Action; recording: boolean; moved: boolean; onRecord(): void }) {
  const overrides = usePrefs((p) => p.keys);
  const keys = currentKeys(action);
  const changed = Object.hasOwn(overrides, action.id);
  return (
    <li className="shortcut-row" data-action={action.id}>
      <span className="shortcut-row__label">
        {action.label}
        {moved && <span className="shortcut-row__note">Its keys went to another action</span>}
      </span>
      <span className="shortcut-row__keys">
        {recording ? (
          <span className="shortcut-row__recording">Press a key, or Esc to stop</span>
        ) : keys.length === 0 ? (
          <span className="shortcut-row__none">No key</span>
        ) : (
          keys.map((k) => (
            <kbd key={k} className="fen-kbd">
              {keyLabel(k, isMac)}
            </kbd>
          ))
        )}
      </span>
      <Button size="s" variant="ghost" aria-label={`Change the key of ${action.label}`} onClick={onRecord}>
        Change
      </Button>
      <Button size="s" variant="ghost" disabled={!changed} aria-label={`Back to the default for ${action.label}`} onClick={() => restoreActionKeys(action.id)}>
        Back to the default
      </Button>
    </li>
  );
}

export default function ShortcutsPage() {
  usePrefs((p) => p.keys);
  const [recording, setRecording] = useState<string | null>(null);
  const [moved, setMoved] = useState<string[]>([]);
  const preset = currentKeyPreset();

  useEffect(() => {
    if (!recording) return;
    const key = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") {
        setRecording(null);
        return;
      }
      const combo = keyString(e);
      // A modifier alone is not a key yet.
      if (!combo) return;
      setMoved(assignActionKey(recording, combo));
      setRecording(null);
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [recording]);

  return (
    <div className="shortcuts">
      <div className="shortcuts__bar">
        <label className="shortcuts__preset">
          <span>Key map</span>
          <Select
            ariaLabel="Key map"
            value={preset?.id ?? OWN}
            options={[...KEY_PRESETS.map((p) => ({ value: p.id, label: p.name })), ...(preset ? [] : [{ value: OWN, label: "Your own" }])]}
            onChange={(id) => {
              if (id === OWN) return;
              setMoved([]);
              applyKeyPreset(id);
            }}
          />
        </label>
        <Button
          onClick={() => {
            setMoved([]);
            resetAllKeys();
          }}
        >
          Reset all
        </Button>
      </div>
      {GROUPS.map((group) => (
        <section key={group} className="shortcuts__group" aria-label={group}>
          <h3>{group}</h3>
          <ul>
            {ACTIONS.filter((a) => a.group === group).map((a) => (
              <Row key={a.id} action={a} recording={recording === a.id} moved={moved.includes(a.id)} onRecord={() => setRecording(a.id)} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

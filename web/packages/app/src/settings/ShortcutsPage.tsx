// Settings, Keyboard shortcuts: adopt the keys of another editor, or give any action the keys you press.
import { Fragment, memo, useCallback, useEffect, useMemo, useState } from "react";
import { Button, IconButton } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { afterDrawnWhenIdle } from "../kit/idle";
import { isMac, SearchField, Select } from "../kit/controls";
import { tooltipProps } from "../kit/tooltip";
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
  type ActionGroup,
} from "../editor/actions/registry";
import { firstOfGroups, groupsOf, searchActions } from "./logic";
import { Row as SettingsRow, Group } from "./parts";

const CUSTOM = "custom";

// The page's first frame builds only the rows that fill the window (they start at least 200 px
// below its top and are at least 40 px high); the rest follow a batch at a time once that frame
// is drawn, so the switch to the page does not wait for all of them.
const firstRows = () => Math.max(8, Math.ceil((window.innerHeight - 200) / 40));
const MORE_ROWS = 60;

/** The icon of an action without one of its own: its group's. */
const GROUP_ICON: Record<ActionGroup, string> = {
  File: "folder",
  Edit: "scissors",
  Clip: "film",
  Playback: "play",
  Marks: "marker",
  Timeline: "layers",
  Sequence: "timecode",
  Tools: "select",
  View: "eye",
  Window: "panel-right",
  Add: "add",
  Graphics: "title",
  Help: "help",
};

const keyTexts = (action: Action) => currentKeys(action).map((k) => keyLabel(k, isMac));

interface RowProps {
  action: Action;
  keys: readonly string[];
  changed: boolean;
  recording: boolean;
  moved: boolean;
  onRecord(id: string): void;
}

const ShortcutRow = memo(function ShortcutRow({ action, keys, changed, recording, moved, onRecord }: RowProps) {
  const shown = recording ? "Press keys" : keys.length === 0 ? "None" : keys.slice(0, 2).map((k) => keyLabel(k, isMac));
  // The name starts with what the button shows, so that saying what is seen reaches it.
  const name = (typeof shown === "string" ? shown : shown.join(" ")) + ", keys of " + action.label;
  return (
    <li className="shortcut-row" data-action={action.id}>
      <Icon name={action.icon ?? GROUP_ICON[action.group]} size={16} className="shortcut-row__icon" />
      <span className="shortcut-row__label">
        {action.label}
        {moved && <span className="shortcut-row__note">Its keys went to another action</span>}
      </span>
      <button
        type="button"
        className={`shortcut-keys${recording ? " is-recording" : ""}`}
        aria-label={name}
        aria-pressed={recording}
        {...tooltipProps(recording ? "Press the new keys, or Esc to stop" : "Click to change")}
        onClick={() => onRecord(action.id)}
      >
        {typeof shown === "string"
          ? shown
          : shown.map((k, i) => (
              <Fragment key={i}>
                {i > 0 && " "}
                <kbd className="fen-kbd">{k}</kbd>
              </Fragment>
            ))}
      </button>
      {changed && <IconButton icon="undo" label="Back to the default" onClick={() => restoreActionKeys(action.id)} />}
    </li>
  );
});

export default function ShortcutsPage() {
  const overrides = usePrefs((p) => p.keys);
  const [recording, setRecording] = useState<string | null>(null);
  const [moved, setMoved] = useState<string[]>([]);
  const [query, setQuery] = useState("");
  const preset = useMemo(() => currentKeyPreset(), [overrides]);
  const groups = useMemo(() => groupsOf(searchActions(ACTIONS, query, keyTexts)), [query, overrides]);
  const rowCount = groups.reduce((n, g) => n + g.actions.length, 0);
  const [limit, setLimit] = useState(firstRows);
  useEffect(() => (limit < rowCount ? afterDrawnWhenIdle(() => setLimit((n) => n + MORE_ROWS)) : undefined), [limit, rowCount]);

  useEffect(() => {
    if (!recording) return;
    const key = (e: KeyboardEvent) => {
      // Recording hears every key first: no menu, action or field may act on it.
      e.preventDefault();
      e.stopImmediatePropagation();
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

  // One function for the page's life, so rows already built are not drawn again for each batch.
  const record = useCallback((id: string) => setRecording((now) => (now === id ? null : id)), []);

  return (
    <div className="shortcuts" data-recording={recording ?? undefined}>
      <Group>
        <SettingsRow label="Keys like" hint="Uses the keys of the editor you know for the actions Fennlow shares with it">
          <Select
            ariaLabel="Keys like"
            value={preset?.id ?? CUSTOM}
            options={[
              ...KEY_PRESETS.map((p) => ({ value: p.id, label: p.name })),
              ...(preset ? [] : [{ value: CUSTOM, label: "Your own" }]),
            ]}
            onChange={(id) => {
              if (id === CUSTOM) return;
              setMoved([]);
              applyKeyPreset(id);
            }}
          />
        </SettingsRow>
      </Group>
      <div className="settings-tools">
        <SearchField value={query} onChange={setQuery} placeholder="Search actions or keys" />
        <Button
          size="s"
          onClick={() => {
            setMoved([]);
            resetAllKeys();
          }}
        >
          Reset all
        </Button>
      </div>
      {firstOfGroups(groups, limit).map(({ group, actions }) => (
        <Group key={group} title={group}>
          <ul className="shortcut-rows">
            {actions.map((a) => (
              <ShortcutRow
                key={a.id}
                action={a}
                keys={Object.hasOwn(overrides, a.id) ? overrides[a.id] : a.keys}
                changed={Object.hasOwn(overrides, a.id)}
                recording={recording === a.id}
                moved={moved.includes(a.id)}
                onRecord={record}
              />
            ))}
          </ul>
        </Group>
      ))}
      {groups.length === 0 && <p className="settings-empty">No action or key matches “{query.trim()}”.</p>}
    </div>
  );
}

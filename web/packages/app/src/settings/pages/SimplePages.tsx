// The settings pages that only write preferences: General, Appearance, Playback, Timeline, Auto save.
import { Button } from "../../kit/Button";
import { Slider, Switch } from "../../kit/controls";
import { PREF_CHOICES, type PreviewQuality } from "../../prefs/prefs";
import { useTheme, type ThemePref } from "../../prefs/theme";
import { secondsLabel } from "../logic";
import { Group, PrefSegmented, PrefSelect, PrefSwitch } from "../parts";

export function GeneralPage() {
  return (
    <Group>
      <PrefSegmented
        pref="startWorkspace"
        label="Open projects in"
        hint="Switching never changes the project"
        options={[
          { value: "last", label: "Last used" },
          { value: "darazav", label: "Darazav" },
          { value: "dadurid", label: "Dadurid" },
        ]}
      />
      <PrefSwitch pref="clickSound" label="Click sound" hint="A quiet tick when you press buttons" />
    </Group>
  );
}

const THEMES: { pref: ThemePref; label: string }[] = [
  { pref: "system", label: "Match the system" },
  { pref: "light", label: "Light" },
  { pref: "dark", label: "Dark" },
];

/** A small picture of the editor in a theme; the system's card is half light, half dark. */
function ThemePicture({ pref }: { pref: ThemePref }) {
  return (
    <span className={`theme-card__picture theme-card__picture--${pref}`} aria-hidden>
      <span className="theme-card__bar" />
      <span className="theme-card__panel" />
      <span className="theme-card__track" />
    </span>
  );
}

/** Not a control: how the accent looks on a few parts of the editor. */
function AccentPreview() {
  return (
    <div className="accent-preview" aria-hidden inert>
      <Button variant="primary" size="s" tabIndex={-1}>
        Export
      </Button>
      <Switch checked onChange={() => undefined} />
      <span className="accent-preview__playhead" />
      <div className="accent-preview__slider">
        <Slider label="Exposure" value={0.35} min={-1} max={1} reset={0} onChange={() => undefined} compact />
      </div>
    </div>
  );
}

export function AppearancePage() {
  const theme = useTheme();
  return (
    <>
      <Group title="Theme">
        <div className="theme-cards" role="radiogroup" aria-label="Theme">
          {THEMES.map((t) => (
            <button
              key={t.pref}
              type="button"
              role="radio"
              aria-checked={theme.pref === t.pref}
              className="theme-card"
              onClick={() => theme.set(t.pref)}
            >
              <ThemePicture pref={t.pref} />
              <span className="theme-card__label">{t.label}</span>
            </button>
          ))}
        </div>
      </Group>
      <Group>
        <PrefSegmented
          pref="accent"
          label="Accent intensity"
          hint="How strongly sky and gold glow"
          options={[
            { value: "soft", label: "Soft" },
            { value: "standard", label: "Standard" },
            { value: "vivid", label: "Vivid" },
          ]}
        />
        <AccentPreview />
        <PrefSwitch pref="reduceMotion" label="Reduce motion" hint="Fewer animations and no springs" />
      </Group>
    </>
  );
}

const QUALITY_OPTIONS: { value: PreviewQuality; label: string }[] = [
  { value: "full", label: "Full" },
  { value: "half", label: "Half" },
  { value: "quarter", label: "Quarter" },
];

/** The preview quality row, shared by Playback and Memory with their own hints. */
export function PreviewQualityRow({ hint }: { hint: string }) {
  return <PrefSegmented pref="previewQuality" label="Preview quality" hint={hint} options={QUALITY_OPTIONS} />;
}

export function PlaybackPage() {
  return (
    <Group>
      <PreviewQualityRow hint="Lower is smoother on slower computers. Export is always full quality." />
      <PrefSwitch pref="loopPlayback" label="Loop playback" />
    </Group>
  );
}

const secondsOptions = (values: readonly number[]) => values.map((v) => ({ value: v, label: secondsLabel(v) }));

export function TimelinePage() {
  return (
    <>
      <Group title="New clips">
        <PrefSelect
          pref="stillSeconds"
          label="Still pictures last"
          hint="Photos and graphics placed on the timeline"
          options={secondsOptions(PREF_CHOICES.stillSeconds)}
        />
        <PrefSelect pref="textSeconds" label="New text lasts" options={secondsOptions(PREF_CHOICES.textSeconds)} />
        <PrefSelect
          pref="transitionSeconds"
          label="Transitions last"
          hint="Cross dissolve and any transition you drop"
          options={secondsOptions(PREF_CHOICES.transitionSeconds)}
        />
      </Group>
      <Group title="When a project opens">
        <PrefSwitch pref="snapDefault" label="Snapping" />
        <PrefSwitch pref="linkDefault" label="Linked selection" hint="Selecting a clip selects its detached sound too" />
        <PrefSwitch pref="keyframeLanesDefault" label="Keyframe lanes" hint="Under the selected clip in Dadurid" />
      </Group>
    </>
  );
}

export function AutosavePage() {
  return (
    <Group>
      <PrefSelect
        pref="autosaveSeconds"
        label="Save changes every"
        hint="Counted from when you stop editing"
        options={[
          { value: 5, label: "5 seconds" },
          { value: 30, label: "30 seconds" },
          { value: 60, label: "Minute" },
          { value: 300, label: "5 minutes" },
        ]}
      />
      <PrefSwitch pref="saveOnBlur" label="Save when Fennlow is in the background" />
      <PrefSwitch
        pref="recoveryCopy"
        label="Keep a recovery copy"
        hint="If Fennlow closes unexpectedly, your latest changes come back on Home"
      />
    </Group>
  );
}

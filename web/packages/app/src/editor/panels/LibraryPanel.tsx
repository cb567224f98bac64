// The library of effects, transitions, titles, looks and sound effects.
import { Segmented } from "../../kit/controls";
import { EffectsBrowser, LooksBrowser, TitlesBrowser, TransitionsBrowser } from "../library/Browsers";
import { useEditor } from "../store";

const TABS = [
  { value: "effects", label: "Effects" },
  { value: "transitions", label: "Transitions" },
  { value: "titles", label: "Titles" },
  { value: "looks", label: "Looks" },
  { value: "audio", label: "Audio" },
] as const;

export function LibraryPanel() {
  const stored = useEditor((s) => s.fxTab);
  const tab = TABS.some((t) => t.value === stored) ? stored : "effects";
  return (
    <div className="lib-panel">
      <Segmented value={tab} options={TABS} onChange={(fxTab) => useEditor.setState({ fxTab })} size="s" full ariaLabel="Library" />
      {tab === "effects" && <EffectsBrowser />}
      {tab === "transitions" && <TransitionsBrowser />}
      {tab === "titles" && <TitlesBrowser />}
      {tab === "looks" && <LooksBrowser />}
      {tab === "audio" && <EffectsBrowser audio />}
    </div>
  );
}

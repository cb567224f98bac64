// Sequence settings: the project's frame size, frame rate, sound rate and background, changed
// together as one undo step.
import { useState } from "react";
import { Button } from "../../kit/Button";
import { Field, Segmented, Select } from "../../kit/controls";
import { Sheet } from "../../kit/Sheet";
import { toast } from "../../kit/toast";
import { closeSheet } from "../sheets";
import { applyEdit, useEditor } from "../store";
import { SEQUENCE_RATES, SIZE_PRESETS, applySequence, aspectText, formatOfSize, rateValue, readSize, sizeProblem } from "./logic";
import "./sheets.css";

const SOUND_RATES = [
  { value: 48000 as const, label: "48 kHz" },
  { value: 44100 as const, label: "44.1 kHz" },
];

export function SequenceSheet() {
  const settings = useEditor((s) => s.project?.settings);
  const [width, setWidth] = useState(() => String(settings?.width ?? 1920));
  const [height, setHeight] = useState(() => String(settings?.height ?? 1080));
  // A rate the sheet does not list stays as it is until the user picks one.
  const [rate, setRate] = useState<string>(() => (settings ? (rateValue(settings.fps) ?? "") : "30"));
  const [sampleRate, setSampleRate] = useState<44100 | 48000>(() => (settings?.sampleRate === 44100 ? 44100 : 48000));
  const [background, setBackground] = useState(() => (settings?.background ?? "#000000").toUpperCase());
  if (!settings) return null;
  const w = readSize(width);
  const h = readSize(height);
  const problem = sizeProblem(w, h);
  const format = problem ? "custom" : formatOfSize(w, h);
  const rateChanged = rate !== "" && rate !== rateValue(settings.fps);
  const apply = () => {
    if (problem) return;
    const chosen = SEQUENCE_RATES.find((r) => r.value === rate)?.rate ?? settings.fps;
    const changed = applyEdit((p) => applySequence(p, { width: w, height: h, rate: chosen, sampleRate, background }), "Sequence settings");
    closeSheet();
    if (changed) toast("Sequence settings changed.");
  };
  const rates =
    rate === "" ? [{ value: "", label: `${(settings.fps.num / settings.fps.den).toFixed(3)} fps` }, ...SEQUENCE_RATES] : SEQUENCE_RATES;
  return (
    <Sheet onClose={closeSheet} label="Sequence settings" width={480}>
      <h2 className="sheet-title">Sequence settings</h2>
      <div className="sequence-form">
        <div className="sequence-form__wide">
          <Field label="Format">
            <Select
              ariaLabel="Format"
              value={format}
              options={[
                ...SIZE_PRESETS.map((p) => ({ value: p.id, label: `${p.name} (${p.width}×${p.height})` })),
                { value: "custom", label: "Custom size" },
              ]}
              onChange={(id) => {
                const preset = SIZE_PRESETS.find((p) => p.id === id);
                if (!preset) return;
                setWidth(String(preset.width));
                setHeight(String(preset.height));
              }}
            />
          </Field>
        </div>
        <Field label="Width">
          <span className="sequence-form__size">
            <input
              className="fen-input"
              type="number"
              min={16}
              max={8192}
              step={2}
              aria-label="Width"
              value={width}
              onChange={(e) => setWidth(e.currentTarget.value)}
            />
            px
          </span>
        </Field>
        <Field label="Height">
          <span className="sequence-form__size">
            <input
              className="fen-input"
              type="number"
              min={16}
              max={8192}
              step={2}
              aria-label="Height"
              value={height}
              onChange={(e) => setHeight(e.currentTarget.value)}
            />
            px
          </span>
        </Field>
        <div className="sequence-form__size">
          <Button
            size="s"
            icon="rotate"
            onClick={() => {
              setWidth(height);
              setHeight(width);
            }}
          >
            Swap width and height
          </Button>
        </div>
        <span className="sequence-form__aspect" aria-label="Aspect ratio">
          {problem ? "" : aspectText(w, h)}
        </span>
        <Field label="Frame rate">
          <Select ariaLabel="Frame rate" value={rate} options={rates} onChange={setRate} />
        </Field>
        <Field label="Sound">
          <Segmented ariaLabel="Sound" value={sampleRate} options={SOUND_RATES} onChange={setSampleRate} />
        </Field>
        <div className="sequence-form__wide">
          <Field label="Background">
            <span className="sequence-form__colour">
              <input
                type="color"
                aria-label="Background colour"
                value={background.toLowerCase()}
                onChange={(e) => setBackground(e.currentTarget.value.toUpperCase())}
              />
              <span>{background}</span>
            </span>
          </Field>
        </div>
      </div>
      {problem && (
        <p className="edit-sheet__error" role="alert">
          {problem}
        </p>
      )}
      {rateChanged && <p className="edit-sheet__note">Clips move to the nearest frame of the new rate.</p>}
      <div className="edit-sheet__foot">
        <span className="edit-sheet__foot-note" />
        <Button onClick={closeSheet}>Cancel</Button>
        <Button variant="primary" disabled={problem !== null} onClick={apply}>
          Apply
        </Button>
      </div>
    </Sheet>
  );
}

// The inspector's controls over the kit's: a slider whose drag is one undo step, a slider for a
// property that can be keyframed, a colour field, and the collapsible section.
import { useRef, type ReactNode } from "react";
import { frame_duration, remove_keyframe, set_keyframe, type Clip, type Project } from "@fennlow/engine";
import { Slider, type SliderProps } from "../../kit/controls";
import { Icon } from "../../kit/Icon";
import { pause } from "../../viewer/playback";
import { applyEdit, seek, useEditor } from "../store";
import { finishLive, setSectionOpen, showLive, useOpenSections } from "./state";
import { keyframeAt, laneOf, localTime, neighbourKeyframe, propChange, sectionOpen, shownValue, upperHex, type KeyProp } from "./values";

type Change = (project: Project) => Project;

export interface EditSliderProps extends Omit<SliderProps, "onChange" | "onCommit"> {
  /** The edit that sets a value. */
  edit: (value: number) => Change;
  /** The undo label. */
  undo: string;
  /** Keyboard steps with the same key within a moment merge into one step. */
  coalesce?: string;
}

/**
 * A slider whose pointer drag shows each value live and records one step on release; keyboard
 * steps and double-click resets are recorded at once.
 */
export function EditSlider({ edit, undo, coalesce, ...rest }: EditSliderProps) {
  const pressed = useRef(false);
  return (
    <div
      className="insp-slider"
      onPointerDownCapture={(e) => {
        if (e.button === 0) pressed.current = true;
      }}
      onPointerUpCapture={() => {
        pressed.current = false;
      }}
    >
      <Slider
        {...rest}
        onChange={(v) => {
          if (pressed.current) showLive(edit(v));
          else applyEdit(edit(v), undo, coalesce);
        }}
        onCommit={() => {
          pressed.current = false;
          finishLive(undo, coalesce);
        }}
      />
    </div>
  );
}

/**
 * A property that can be keyframed: without keyframes it shows and sets the plain value; with
 * keyframes it shows the value at the playhead and a change sets a keyframe there.
 */
export function KeySlider({
  project,
  clip,
  prop,
  undoLabel,
  ...rest
}: Omit<EditSliderProps, "edit" | "undo" | "coalesce" | "value" | "keyframe"> & {
  project: Project;
  clip: Clip;
  prop: KeyProp;
  undoLabel?: string;
}) {
  const playhead = useEditor((s) => s.playhead);
  const rate = project.settings.fps;
  const frame = frame_duration(rate);
  const local = localTime(clip, playhead, rate);
  const lane = laneOf(clip, prop);
  const keyed = lane.length > 0;
  const value = shownValue(clip, prop, local);
  const id = clip.id;
  const edit = (v: number): Change => propChange(id, prop, keyed, local, v).change;
  const here = keyframeAt(lane, local, frame);
  const goTo = (t: number | null) =>
    t === null
      ? undefined
      : () => {
          pause();
          seek(clip.start + t);
        };
  return (
    <EditSlider
      {...rest}
      value={value}
      edit={edit}
      undo={keyed ? "Keyframe" : (undoLabel ?? rest.label)}
      coalesce={propChange(id, prop, keyed, local, 0).key}
      keyframe={{
        active: here,
        onToggle: () =>
          here
            ? applyEdit((p) => remove_keyframe(p, id, prop, local), "Remove keyframe")
            : applyEdit((p) => set_keyframe(p, id, prop, local, value), "Add keyframe"),
        onPrev: keyed ? goTo(neighbourKeyframe(lane, local, frame, -1)) : undefined,
        onNext: keyed ? goTo(neighbourKeyframe(lane, local, frame, 1)) : undefined,
      }}
    />
  );
}

/** A colour picker with its upper-case hex; a picker drag is one step through its key. */
export function ColourField({ label, value, onChange }: { label: string; value: string; onChange: (hex: string) => void }) {
  return (
    <label className="insp-colour">
      <span className="insp-colour__label">{label}</span>
      <input type="color" aria-label={label} value={value.toLowerCase()} onChange={(e) => onChange(upperHex(e.currentTarget.value))} />
      <span className="insp-colour__hex">{upperHex(value)}</span>
    </label>
  );
}

/** A section with a header that opens and closes it; the choice is remembered. */
export function Section({ id, title, children, extra }: { id: string; title: string; children: ReactNode; extra?: ReactNode }) {
  const open = useOpenSections((s) => sectionOpen(s.open, id));
  return (
    <section className={`insp-section${open ? " is-open" : ""}`} aria-label={title} data-section={id}>
      <header className="insp-section__head">
        <button type="button" className="insp-section__toggle" aria-expanded={open} onClick={() => setSectionOpen(id, !open)}>
          <Icon name={open ? "chevron-down" : "chevron-right"} size={14} />
          <span>{title}</span>
        </button>
        {extra}
      </header>
      {open && <div className="insp-section__body">{children}</div>}
    </section>
  );
}

export function Row({ children }: { children: ReactNode }) {
  return <div className="insp-row">{children}</div>;
}

// A clip's sound, its speed and the transition into it.
import {
  find_clip,
  set_reverse,
  set_speed,
  set_transition,
  transition_definition,
  transition_params,
  transitions,
  update_clip,
  type Clip,
  type Project,
} from "@fennlow/engine";
import { Button } from "../../kit/Button";
import { Field, Select, Switch } from "../../kit/controls";
import { prefsStore } from "../../prefs/prefs";
import { freezeFrame } from "../commands";
import { applyEdit } from "../store";
import { EditSlider, KeySlider, Section } from "./controls";
import { EffectStack, SOUND_STACK } from "./EffectStack";
import { volumeText } from "./values";

const seconds = (v: number) => `${v.toFixed(2)} s`;

export function AudioSection({ project, clip }: { project: Project; clip: Clip }) {
  const id = clip.id;
  const pan = (v: number) => (Math.abs(v) < 0.005 ? "Centre" : v < 0 ? `L ${Math.round(-v * 100)}` : `R ${Math.round(v * 100)}`);
  return (
    <Section id="audio" title="Audio">
      <KeySlider project={project} clip={clip} prop="volume" label="Volume" min={0} max={4} step={0.01} reset={1} format={volumeText} />
      <EditSlider
        label="Pan"
        min={-1}
        max={1}
        step={0.01}
        reset={0}
        value={clip.pan}
        format={pan}
        undo="Pan"
        coalesce={`pan:${id}`}
        edit={(v) => (p) => update_clip(p, id, { pan: v })}
      />
      <EditSlider
        label="Fade in"
        min={0}
        max={clip.duration}
        step={0.01}
        reset={0}
        value={Math.min(clip.fadeIn, clip.duration)}
        format={seconds}
        undo="Fade in"
        coalesce={`fade-in:${id}`}
        edit={(v) => (p) => update_clip(p, id, { fadeIn: v })}
      />
      <EditSlider
        label="Fade out"
        min={0}
        max={clip.duration}
        step={0.01}
        reset={0}
        value={Math.min(clip.fadeOut, clip.duration)}
        format={seconds}
        undo="Fade out"
        coalesce={`fade-out:${id}`}
        edit={(v) => (p) => update_clip(p, id, { fadeOut: v })}
      />
      <EffectStack clip={clip} stack={SOUND_STACK} />
    </Section>
  );
}

export function SpeedSection({ clip }: { clip: Clip }) {
  const id = clip.id;
  return (
    <Section id="speed" title="Speed">
      <EditSlider
        label="Speed"
        min={0.1}
        max={8}
        step={0.05}
        reset={1}
        value={clip.speed}
        format={(v) => `${v.toFixed(2)}×`}
        undo="Speed"
        coalesce={`speed:${id}`}
        edit={(v) => (p) => set_speed(p, id, v)}
      />
      <Switch
        label="Keep pitch"
        checked={clip.keepPitch}
        onChange={(on) => applyEdit((p) => update_clip(p, id, { keepPitch: on }), "Keep pitch")}
      />
      <Switch
        label="Play backwards"
        checked={clip.reverse}
        onChange={(on) => applyEdit((p) => set_reverse(p, id, on), on ? "Reverse" : "Play forwards")}
      />
      <Button icon="freeze" onClick={freezeFrame}>
        Freeze frame at playhead
      </Button>
    </Section>
  );
}

const transitionIn = (p: Project, id: string) => find_clip(p, id)?.clip.transitionIn;

export function TransitionSection({ clip }: { clip: Clip }) {
  const id = clip.id;
  const t = clip.transitionIn;
  const fallback = () => prefsStore.getState().transitionSeconds || 0.5;
  if (!t) {
    return (
      <Section id="transition" title="Transition in">
        <Button
          icon="transition"
          onClick={() => applyEdit((p) => set_transition(p, id, { kind: "dissolve", duration: fallback() }), "Add a dissolve")}
        >
          Add a dissolve
        </Button>
      </Section>
    );
  }
  const def = transition_definition(t.kind);
  const params = transition_params(t.kind, t.params ?? {});
  return (
    <Section id="transition" title="Transition in">
      <Field label="Kind">
        <Select
          ariaLabel="Kind"
          value={t.kind}
          options={transitions.map((d) => ({ value: d.id, label: d.name }))}
          onChange={(kind) =>
            applyEdit((p) => set_transition(p, id, { kind, duration: transitionIn(p, id)?.duration ?? fallback() }), "Transition")
          }
        />
      </Field>
      <EditSlider
        label="Length"
        min={0.1}
        max={3}
        step={0.05}
        reset={fallback()}
        value={t.duration}
        format={seconds}
        undo="Transition"
        coalesce={`transition:${id}`}
        edit={(v) => (p) => set_transition(p, id, { ...transitionIn(p, id)!, duration: v })}
      />
      {(def?.params ?? [])
        .filter((d) => d.type === "number" || d.type === "boolean")
        .map((d) =>
          d.type === "boolean" ? (
            <Switch
              key={d.key}
              label={d.name}
              checked={params[d.key] === true}
              onChange={(on) =>
                applyEdit(
                  (p) => set_transition(p, id, { ...transitionIn(p, id)!, params: { ...params, [d.key]: on } }),
                  "Transition setting",
                )
              }
            />
          ) : (
            <EditSlider
              key={d.key}
              label={d.name}
              min={d.min ?? 0}
              max={d.max ?? 1}
              step={d.step ?? (d.integer ? 1 : 0.01)}
              reset={d.default as number}
              value={params[d.key] as number}
              format={(v) => (d.integer ? `${Math.round(v)}` : v.toFixed(2))}
              undo="Transition setting"
              coalesce={`transition:${id}:${d.key}`}
              edit={(v) => (p) => set_transition(p, id, { ...transitionIn(p, id)!, params: { ...params, [d.key]: v } })}
            />
          ),
        )}
      <Button variant="ghost" icon="trash" onClick={() => applyEdit((p) => set_transition(p, id, null), "Remove transition")}>
        Remove
      </Button>
    </Section>
  );
}

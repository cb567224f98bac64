// A clip's picture or sound effects: add, switch, reorder, remove, each effect's settings and
// its saved presets.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  add_effect,
  add_sound_effect,
  audio_effect_categories,
  audio_effect_definition,
  audio_effects,
  effect_definition,
  move_effect,
  move_sound_effect,
  normalize_params,
  remove_effect,
  remove_sound_effect,
  update_effect,
  update_sound_effect,
  video_effect_categories,
  video_effects,
  type Clip,
  type EffectInstance,
  type EffectParams,
  type ParamSpec,
  type Project,
} from "@fennlow/engine";
import { IconButton } from "../../kit/Button";
import { Switch } from "../../kit/controls";
import { Icon } from "../../kit/Icon";
import { DropdownMenu, gap, type MenuItem } from "../../kit/Menu";
import { toast } from "../../kit/toast";
import { addDropTarget, useMediaDrag, type DragPayload } from "../media/drag";
import { applyEdit } from "../store";
import { ColourField, EditSlider } from "./controls";
import { deletePreset, savePreset, useEffectPresets } from "./state";
import { paramStep, paramText, PRESET_NAME_MAX, presetName, presetSettings, reorderTarget, type ParamValue } from "./values";
import { isolate } from "../../kit/bidi";

interface StackKind {
  label: string;
  empty: string;
  list: (clip: Clip) => readonly EffectInstance[];
  specs: (kind: string) => readonly ParamSpec[] | undefined;
  name: (kind: string) => string;
  entries: { category: string; kinds: { kind: string; name: string }[] }[];
  add: (p: Project, clipId: string, kind: string) => Project;
  update: (p: Project, clipId: string, effectId: string, changes: { params?: EffectParams; enabled?: boolean }) => Project;
  remove: (p: Project, clipId: string, effectId: string) => Project;
  move: (p: Project, clipId: string, effectId: string, index: number) => Project;
}

export const PICTURE_STACK: StackKind = {
  label: "Effects",
  empty: "Drop effects here",
  list: (c) => c.effects ?? [],
  specs: (k) => effect_definition(k)?.params,
  name: (k) => effect_definition(k)?.name ?? k,
  entries: video_effect_categories.map((c) => ({
    category: c.name,
    // Entries that change the clip itself run from the clip menu, not from here.
    kinds: video_effects.filter((d) => d.category === c.id && d.helper === undefined).map((d) => ({ kind: d.kind, name: d.name })),
  })),
  add: (p, id, kind) => add_effect(p, id, kind),
  update: update_effect,
  remove: remove_effect,
  move: move_effect,
};

export const SOUND_STACK: StackKind = {
  label: "Audio effects",
  empty: "Drop audio effects here",
  list: (c) => c.audioEffects ?? [],
  specs: (k) => audio_effect_definition(k)?.params,
  name: (k) => audio_effect_definition(k)?.name ?? k,
  entries: audio_effect_categories.map((c) => ({
    category: c.name,
    kinds: audio_effects.filter((d) => d.category === c.id).map((d) => ({ kind: d.kind, name: d.name })),
  })),
  add: (p, id, kind) => add_sound_effect(p, id, kind),
  update: update_sound_effect,
  remove: remove_sound_effect,
  move: move_sound_effect,
};

/** Whether a point lies on a box or within `margin` pixels of it. */
export function nearBox(box: { left: number; top: number; right: number; bottom: number }, x: number, y: number, margin = 8): boolean {
  return x >= box.left - margin && x <= box.right + margin && y >= box.top - margin && y <= box.bottom + margin;
}

/** The effect kind a drag carries when it suits this stack (picture or sound effects). */
function droppedKind(payload: DragPayload, stack: StackKind): string | null {
  if (payload.kind !== "effect" || typeof payload.effectId !== "string") return null;
  return (payload.audio === true) === (stack === SOUND_STACK) ? payload.effectId : null;
}

/** Effects dragged from the library highlight the stack within 8 pixels and are added on release. */
function useEffectDrops(box: React.RefObject<HTMLElement | null>, clipId: string, stack: StackKind): boolean {
  const [over, setOver] = useState(false);
  const latest = useRef({ clipId, stack });
  latest.current = { clipId, stack };
  useEffect(() => {
    const hit = (x: number, y: number) => {
      const el = box.current;
      return el !== null && nearBox(el.getBoundingClientRect(), x, y);
    };
    const stopHover = useMediaDrag.subscribe(({ drag }) => {
      setOver(drag !== null && droppedKind(drag.payload, latest.current.stack) !== null && hit(drag.x, drag.y));
    });
    const stopTarget = addDropTarget((drag) => {
      const { clipId: id, stack: s } = latest.current;
      const kind = droppedKind(drag.payload, s);
      if (kind === null || !hit(drag.x, drag.y)) return false;
      setOver(false);
      const name = s.name(kind);
      if (applyEdit((p) => s.add(p, id, kind), "Add " + name.toLowerCase())) toast(`${name} added.`, { tone: "success" });
      return true;
    });
    return () => {
      stopHover();
      stopTarget();
    };
  }, [box]);
  return over;
}

export function EffectStack({ clip, stack }: { clip: Clip; stack: StackKind }) {
  const effects = stack.list(clip);
  const root = useRef<HTMLDivElement>(null);
  const dropping = useEffectDrops(root, clip.id, stack);
  const [openId, setOpenId] = useState<string | null>(null);
  const [drag, setDrag] = useState<{ id: string; from: number; y0: number; dy: number; heights: number[] } | null>(null);
  const rows = useRef<HTMLOListElement>(null);
  const target = drag ? reorderTarget(drag.heights, drag.from, drag.dy) : -1;

  const startDrag = (e: ReactPointerEvent, effect: EffectInstance, from: number) => {
    if (e.button !== 0 || !rows.current) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    const heights = [...rows.current.children].map((r) => (r as HTMLElement).getBoundingClientRect().height);
    setDrag({ id: effect.id, from, y0: e.clientY, dy: 0, heights });
  };
  const endDrag = () => {
    if (!drag) return;
    const to = reorderTarget(drag.heights, drag.from, drag.dy);
    setDrag(null);
    if (to !== drag.from) applyEdit((p) => stack.move(p, clip.id, drag.id, to), "Reorder effects");
  };
  /** How far a row moves to show the gap while another is dragged. */
  const shift = (i: number): number => {
    if (!drag || i === drag.from) return drag && i === drag.from ? drag.dy : 0;
    const room = drag.heights[drag.from] + 4;
    const slot = i < drag.from ? i : i - 1;
    if (i < drag.from && slot >= target) return room;
    if (i > drag.from && slot < target) return -room;
    return 0;
  };

  return (
    <div ref={root} className={`insp-stack${dropping ? " is-drop-target" : ""}`} aria-label={stack.label} role="group">
      <div className="insp-stack__head">
        <span className="insp-stack__count">{effects.length === 1 ? "1 effect" : `${effects.length} effects`}</span>
        <select
          className="fen-select select is-small"
          aria-label={stack === PICTURE_STACK ? "Add effect" : "Add audio effect"}
          value=""
          onChange={(e) => {
            const kind = e.currentTarget.value;
            if (!kind) return;
            const name = stack.name(kind);
            applyEdit((p) => stack.add(p, clip.id, kind), "Add " + name.toLowerCase());
          }}
        >
          <option value="">{stack === PICTURE_STACK ? "Add effect" : "Add audio effect"}</option>
          {stack.entries
            .filter((g) => g.kinds.length > 0)
            .map((g) => (
              <optgroup key={g.category} label={g.category}>
                {g.kinds.map((k) => (
                  <option key={k.kind} value={k.kind}>
                    {k.name}
                  </option>
                ))}
              </optgroup>
            ))}
        </select>
      </div>
      {effects.length === 0 ? (
        <p className="insp-stack__empty">{stack.empty}</p>
      ) : (
        <ol className="insp-stack__rows" ref={rows}>
          {effects.map((effect, i) => {
            const name = stack.name(effect.kind);
            const open = openId === effect.id;
            return (
              <li
                key={effect.id}
                className={`insp-effect${effect.enabled ? "" : " is-off"}${drag?.id === effect.id ? " is-dragged" : ""}`}
                style={drag ? { transform: `translateY(${shift(i)}px)` } : undefined}
                data-effect={effect.id}
              >
                <div className="insp-effect__head">
                  <span
                    className="insp-effect__grip"
                    role="button"
                    aria-label="Drag to reorder"
                    title="Drag to reorder"
                    onPointerDown={(e) => startDrag(e, effect, i)}
                    onPointerMove={(e) => drag && e.buttons & 1 && setDrag({ ...drag, dy: e.clientY - drag.y0 })}
                    onPointerUp={endDrag}
                    onPointerCancel={() => setDrag(null)}
                  >
                    <Icon name="grip" size={14} />
                  </span>
                  <input
                    type="checkbox"
                    role="switch"
                    className="insp-effect__switch"
                    checked={effect.enabled}
                    aria-label={effect.enabled ? "Switch effect off" : "Switch effect on"}
                    onChange={(e) => {
                      const enabled = e.currentTarget.checked;
                      applyEdit(
                        (p) => stack.update(p, clip.id, effect.id, { enabled }),
                        enabled ? "Switch effect on" : "Switch effect off",
                      );
                    }}
                  />
                  <button
                    type="button"
                    className="insp-effect__name"
                    aria-expanded={open}
                    onClick={() => setOpenId(open ? null : effect.id)}
                  >
                    {name}
                  </button>
                  <IconButton
                    icon="trash"
                    label="Remove"
                    size={14}
                    onClick={() => applyEdit((p) => stack.remove(p, clip.id, effect.id), "Remove effect")}
                  />
                </div>
                {open && <EffectSettings clip={clip} effect={effect} stack={stack} />}
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}

function EffectSettings({ clip, effect, stack }: { clip: Clip; effect: EffectInstance; stack: StackKind }) {
  const specs = stack.specs(effect.kind) ?? [];
  if (specs.length === 0) return <p className="insp-note">Nothing to set.</p>;
  const values = normalize_params(specs, effect.params);
  const set = (key: string, value: ParamValue, coalesce = true) =>
    applyEdit(
      (p) => stack.update(p, clip.id, effect.id, { params: { [key]: value } }),
      "Effect setting",
      coalesce ? `fx:${effect.id}:${key}` : undefined,
    );
  return (
    <div className="insp-effect__body">
      <PresetsBar clip={clip} effect={effect} stack={stack} values={values} />
      {specs.map((spec) => {
        const v = values[spec.key];
        switch (spec.type) {
          case "number": {
            const step = paramStep(spec);
            return (
              <EditSlider
                key={spec.key}
                label={spec.name}
                min={spec.min ?? 0}
                max={spec.max ?? 1}
                step={step}
                reset={spec.default}
                value={v as number}
                format={(x) => paramText(spec, x)}
                undo="Effect setting"
                coalesce={`fx:${effect.id}:${spec.key}`}
                edit={(x) => (p) => stack.update(p, clip.id, effect.id, { params: { [spec.key]: x } })}
              />
            );
          }
          case "boolean":
            return <Switch key={spec.key} label={spec.name} checked={v as boolean} onChange={(on) => set(spec.key, on, false)} />;
          case "colour":
            return <ColourField key={spec.key} label={spec.name} value={v as string} onChange={(c) => set(spec.key, c)} />;
          case "choice":
            return (
              <label key={spec.key} className="field">
                <span className="field-label">{spec.name}</span>
                <select
                  className="fen-select select"
                  aria-label={spec.name}
                  value={v as string}
                  onChange={(e) => set(spec.key, e.currentTarget.value, false)}
                >
                  {spec.choices.map((c) => (
                    <option key={c.value} value={c.value}>
                      {c.name}
                    </option>
                  ))}
                </select>
              </label>
            );
        }
      })}
    </div>
  );
}

function PresetsBar({
  clip,
  effect,
  stack,
  values,
}: {
  clip: Clip;
  effect: EffectInstance;
  stack: StackKind;
  values: Record<string, ParamValue>;
}) {
  const presets = useEffectPresets((s) => s.presets[effect.kind]) ?? [];
  const [naming, setNaming] = useState<string | null>(null);
  const specs = stack.specs(effect.kind) ?? [];
  const items: MenuItem[] = [
    ...presets.map((p) => ({
      label: "Preset: " + p.name,
      onSelect: () => applyEdit((q) => stack.update(q, clip.id, effect.id, { params: presetSettings(specs, p.params) }), "Effect setting"),
    })),
    ...(presets.length > 0 ? [gap] : []),
    { label: "Save these settings", icon: "add", onSelect: () => setNaming("") },
    ...presets.map((p) => ({ label: `Delete “${isolate(p.name)}”`, danger: true, onSelect: () => deletePreset(effect.kind, p.name) })),
  ];
  const defaults = Object.fromEntries(specs.map((s) => [s.key, s.default])) as EffectParams;
  return (
    <div className="insp-presets">
      <DropdownMenu
        items={items}
        trigger={(open, toggle) => (
          <button type="button" className="insp-presets__menu" aria-expanded={open} onClick={toggle}>
            {presets.length > 0 ? `Presets (${presets.length})` : "Presets"}
            <Icon name="chevron-down" size={12} />
          </button>
        )}
      />
      <button
        type="button"
        className="insp-presets__defaults"
        onClick={() => applyEdit((p) => stack.update(p, clip.id, effect.id, { params: defaults }), "Reset effect")}
      >
        Defaults
      </button>
      {naming !== null && (
        <input
          className="fen-input insp-presets__name"
          aria-label="Preset name"
          placeholder="Preset name"
          autoFocus
          maxLength={PRESET_NAME_MAX}
          value={naming}
          onChange={(e) => setNaming(e.currentTarget.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Escape") setNaming(null);
            if (e.key !== "Enter") return;
            const name = presetName(naming);
            if (name === "") return;
            savePreset(effect.kind, name, values);
            setNaming(null);
            toast(`Saved “${isolate(name)}”. It is in this effect's presets on every clip.`, { tone: "success" });
          }}
          onBlur={() => setNaming(null)}
        />
      )}
    </div>
  );
}

// The inspector's header for the shown clip, and the project section for no selection.
import {
  change_project_format,
  edit_document,
  find_clip,
  format_presets,
  update_clip,
  type Clip,
  type FrameRate,
  type Project,
} from "@fennlow/engine";
import { IconButton } from "../../kit/Button";
import { Field, Select } from "../../kit/controls";
import { Icon } from "../../kit/Icon";
import { DropdownMenu, gap, type MenuItem } from "../../kit/Menu";
import { runAction } from "../actions/registry";
import { ATTRIBUTE_GROUPS, copyClips, pasteAttributes, useClipboard } from "../commands";
import { applyEdit } from "../store";
import { resetColour } from "./ColourSection";
import { ColourField, Section } from "./controls";
import { assetOf } from "./values";

function kindIcon(project: Project, clip: Clip): string {
  if (clip.text) return "text";
  if (clip.shape) return "shape";
  if (clip.sticker) return "sticker";
  if (clip.adjustment) return "layers";
  if (clip.colour !== undefined) return "colour";
  const asset = assetOf(project, clip);
  return asset?.kind === "audio" ? "music" : asset?.kind === "image" ? "image" : "film";
}

export function clipTitle(clip: Clip): string {
  if (clip.name) return clip.name;
  return clip.text ? "Text" : "Clip";
}

export function InspectorHeader({ project, clip, count, ids }: { project: Project; clip: Clip; count: number; ids: readonly string[] }) {
  const copied = useClipboard((s) => s.clips.length > 0);
  const eachShown = (change: (p: Project, id: string) => Project) => (p: Project) =>
    ids.reduce((q, id) => (find_clip(q, id) ? change(q, id) : q), p);
  const items: MenuItem[] = [
    { label: "Copy clip and attributes", icon: "duplicate", onSelect: () => copyClips() },
    { label: "Paste all attributes", disabled: !copied, onSelect: () => pasteAttributes(ATTRIBUTE_GROUPS.map((g) => g.id)) },
    ...ATTRIBUTE_GROUPS.map((g) => ({
      label: `Paste ${g.label.toLowerCase()} only`,
      disabled: !copied,
      onSelect: () => pasteAttributes([g.id]),
    })),
    gap,
    {
      label: "Reset position and size",
      onSelect: () =>
        applyEdit(
          eachShown((p, id) => {
            const t = find_clip(p, id)!.clip.transform;
            return update_clip(p, id, { transform: { ...t, x: 0, y: 0, scale: 1, rotation: 0 } });
          }),
          "Reset position and size",
        ),
    },
    {
      label: "Reset colour",
      onSelect: () =>
        applyEdit(
          eachShown((p, id) => resetColour(id)(p)),
          "Reset colour",
        ),
    },
  ];
  return (
    <header className="insp-header">
      <Icon name={kindIcon(project, clip)} size={16} />
      <span className="insp-header__name" title={clipTitle(clip)}>
        {clipTitle(clip)}
      </span>
      {count > 1 && <span className="insp-header__badge">{`${count} clips`}</span>}
      <DropdownMenu
        align="end"
        items={items}
        trigger={(open, toggle) => <IconButton icon="more-horizontal" label="Attributes" active={open} onClick={toggle} />}
      />
    </header>
  );
}

const RATES: { value: string; label: string; rate: FrameRate }[] = [
  { value: "24000/1001", label: "23.976", rate: { num: 24000, den: 1001 } },
  { value: "24/1", label: "24", rate: { num: 24, den: 1 } },
  { value: "25/1", label: "25", rate: { num: 25, den: 1 } },
  { value: "30000/1001", label: "29.97", rate: { num: 30000, den: 1001 } },
  { value: "30/1", label: "30", rate: { num: 30, den: 1 } },
  { value: "50/1", label: "50", rate: { num: 50, den: 1 } },
  { value: "60000/1001", label: "59.94", rate: { num: 60000, den: 1001 } },
  { value: "60/1", label: "60", rate: { num: 60, den: 1 } },
];

export function ProjectSection({ project }: { project: Project }) {
  const s = project.settings;
  const size = `${s.width}×${s.height}`;
  const formats = format_presets.filter((f) => f.id !== "custom").map((f) => ({ value: f.id, label: `${f.name}, ${f.width}×${f.height}` }));
  const current =
    formats.some((f) => f.value === s.presetId) && format_presets.find((f) => f.id === s.presetId)?.width === s.width
      ? s.presetId
      : "current";
  if (current === "current") formats.unshift({ value: "current", label: `Current, ${size}` });
  const rateKey = `${s.fps.num}/${s.fps.den}`;
  const rates = RATES.some((r) => r.value === rateKey)
    ? RATES
    : [{ value: rateKey, label: (s.fps.num / s.fps.den).toFixed(3), rate: s.fps }, ...RATES];
  const onTimeline = project.tracks.reduce(
    (n, t) => n + t.clips.filter((c) => c.assetId || c.text || c.shape || c.sticker || c.colour !== undefined || c.adjustment).length,
    0,
  );
  return (
    <Section id="project" title="Project">
      <Field label="Format">
        <Select
          ariaLabel="Format"
          value={current}
          options={formats}
          onChange={(id) => {
            const f = format_presets.find((x) => x.id === id);
            if (f) applyEdit((p) => change_project_format(p, { width: f.width, height: f.height, presetId: f.id }), "Format");
          }}
        />
      </Field>
      <ColourField
        label="Background colour"
        value={s.background}
        onChange={(c) =>
          applyEdit((p) => edit_document(p, (copy) => void (copy.settings.background = c)), "Background", "project-background")
        }
      />
      <Field label="Frame rate">
        <Select
          ariaLabel="Frame rate"
          value={rateKey}
          options={rates.map((r) => ({ value: r.value, label: r.label }))}
          onChange={(v) => {
            const r = rates.find((x) => x.value === v);
            if (r)
              applyEdit(
                (p) =>
                  change_project_format(p, {
                    width: p.settings.width,
                    height: p.settings.height,
                    presetId: p.settings.presetId,
                    fps: r.rate,
                  }),
                "Frame rate",
              );
          }}
        />
      </Field>
      <dl className="insp-counts">
        <dt>Media</dt>
        <dd>{project.assets.length}</dd>
        <dt>On the timeline</dt>
        <dd>{onTimeline}</dd>
      </dl>
      <button type="button" className="insp-section__action" onClick={() => runAction("seq.settings")}>
        Sequence settings
      </button>
    </Section>
  );
}

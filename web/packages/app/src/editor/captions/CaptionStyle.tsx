// The look of a caption track: burnt in or kept apart, size, place, colour and a box behind.
import { update_caption_track, type CaptionTrack, type TextStyle } from "@fennlow/engine";
import { Slider, Switch } from "../../kit/controls";
import { applyEdit } from "../store";

/** The box drawn behind burnt-in captions when "Box behind" is on. */
export const CAPTION_BOX = { colour: "#0A0B0D", opacity: 0.7, radius: 10, padding: 14 } as const;

export function CaptionStyle({ track }: { track: CaptionTrack }) {
  // A slider drag or a colour pick is one step per track; switches are steps of their own.
  const drag = `caption-style:${track.id}`;
  const setStyle = (style: TextStyle, coalesce?: string) =>
    applyEdit((p) => update_caption_track(p, track.id, { style }), "Caption style", coalesce);
  const colour = /^#[0-9a-f]{6}$/i.test(track.style.colour) ? track.style.colour.toUpperCase() : "#FFFFFF";
  return (
    <section className="caption-style" aria-label="Caption style">
      <Switch
        label="Burn into the video"
        hint="Off keeps them as a separate track in the file"
        checked={track.burnIn}
        onChange={(burnIn) => applyEdit((p) => update_caption_track(p, track.id, { burnIn }), "Caption style")}
      />
      <Slider
        label="Size"
        value={track.style.size}
        min={20}
        max={160}
        step={1}
        reset={64}
        format={(v) => String(Math.round(v))}
        onChange={(size) => setStyle({ ...track.style, size }, drag)}
      />
      <Slider
        label="Position"
        value={track.position}
        min={0.05}
        max={0.95}
        step={0.01}
        reset={0.85}
        format={(v) => `${Math.round(v * 100)}%`}
        onChange={(position) => applyEdit((p) => update_caption_track(p, track.id, { position }), "Caption style", drag)}
      />
      <label className="caption-style__colour">
        <span>Colour</span>
        <span className="caption-style__hex">{colour}</span>
        <input
          type="color"
          aria-label="Colour"
          value={colour.toLowerCase()}
          onChange={(e) => setStyle({ ...track.style, colour: e.currentTarget.value.toUpperCase() }, drag)}
        />
      </label>
      <Switch
        label="Box behind"
        checked={track.style.background !== undefined}
        onChange={(on) => {
          const { background: _dropped, ...rest } = track.style;
          setStyle(on ? { ...rest, background: { ...CAPTION_BOX } } : rest);
        }}
      />
    </section>
  );
}

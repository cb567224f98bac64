// Sound presets for the selected clips with sound, and ducking music under speech.
import { useState } from "react";
import { find_clip, type Project } from "@fennlow/engine";
import { Button } from "../../kit/Button";
import { Segmented, Slider } from "../../kit/controls";
import { Icon } from "../../kit/Icon";
import { toast } from "../../kit/toast";
import { applySoundPreset, duckMusicUnderSpeech, SOUND_PRESETS, SOUND_ROLES, type SoundRole } from "../commands";
import { applyEdit, useEditor } from "../store";

function soundClips(project: Project, selection: readonly string[]) {
  return selection
    .map((id) => find_clip(project, id))
    .filter((f): f is NonNullable<typeof f> => {
      if (!f) return false;
      if (f.track.kind === "audio") return true;
      return project.assets.find((a) => a.id === f.clip.assetId)?.hasAudio === true && !f.clip.audioDetached;
    });
}

export function SoundPanel() {
  const project = useEditor((s) => s.project);
  const selection = useEditor((s) => s.selection);
  const [role, setRole] = useState<SoundRole | null>(null);
  const [dip, setDip] = useState(-12);
  if (!project) return null;
  const clips = soundClips(project, selection);
  const shownRole: SoundRole = role ?? (clips[0]?.track.kind === "audio" ? "music" : "dialogue");
  const firstKinds = (clips[0]?.clip.audioEffects ?? []).map((e) => e.kind).join(",");
  return (
    <div className="sound-panel">
      {clips.length === 0 ? (
        <p className="panel-empty">Select clips with sound to give them a clean, balanced preset.</p>
      ) : (
        <>
          <Segmented
            value={shownRole}
            options={SOUND_ROLES.map((r) => ({ value: r.id, label: r.label }))}
            onChange={setRole}
            ariaLabel="Sound role"
            full
          />
          <div className="sound-panel__cards">
            {SOUND_PRESETS.filter((p) => p.role === shownRole).map((preset) => {
              const ticked = preset.chain.map((c) => c.kind).join(",") === firstKinds;
              return (
                <button
                  key={preset.id}
                  type="button"
                  className={`sound-card${ticked ? " is-chosen" : ""}`}
                  aria-pressed={ticked}
                  onClick={() => {
                    const ids = clips.map((c) => c.clip.id);
                    if (applyEdit((p) => applySoundPreset(p, ids, preset), `Sound: ${preset.name}`)) {
                      toast(`${preset.name} on ${ids.length === 1 ? "the clip" : `${ids.length} clips`}.`, { tone: "success" });
                    }
                  }}
                >
                  <span className="sound-card__name">
                    {preset.name}
                    {ticked && <Icon name="check" size={14} />}
                  </span>
                  <span className="sound-card__hint">{preset.hint}</span>
                </button>
              );
            })}
          </div>
        </>
      )}
      <section className="sound-panel__duck" aria-label="Duck music under speech">
        <h3>Duck music under speech</h3>
        <Slider label="Lower by" value={dip} min={-30} max={-3} step={1} onChange={setDip} format={(v) => `${v} dB`} />
        <Button icon="volume-low" onClick={() => duckMusicUnderSpeech(dip, "Music now dips under speech. Volume keyframes were added.")}>
          Duck now
        </Button>
      </section>
    </div>
  );
}

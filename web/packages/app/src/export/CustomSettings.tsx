// The export sheet's custom settings: picture size and rate, the codecs, their profiles and
// quality, and the sound. Every change makes the preset a custom one.
import { alpha_codecs, container_audio_codecs, ten_bit_codecs, type ExportSettings } from "@fennlow/engine";
import { Field, Select, Slider, Switch } from "../kit/controls";
import {
  AUDIO_LABELS,
  DNXHR_PROFILES,
  FRAME_RATES,
  PRORES_PROFILES,
  SOUND_KBPS,
  VIDEO_CODECS,
  bitrateText,
  codecInfo,
  crfFromQuality,
  qualityFromCrf,
  qualityName,
  soundHasBitrate,
  withAlpha,
  withContainer,
  withProresProfile,
  withVideoCodec,
} from "./sheet_logic";

export function CustomSettings({ settings, merge }: { settings: ExportSettings; merge: (next: ExportSettings) => void }) {
  const codec = codecInfo(settings.videoCodec);
  return (
    <div className="export-custom">
      {settings.videoCodec !== "none" && (
        <>
          <Field label="W">
            <input
              type="number"
              min={16}
              max={7680}
              step={2}
              value={settings.width}
              onChange={(e) =>
                merge({ ...settings, width: Math.min(7680, Math.max(16, Math.round(Number(e.currentTarget.value) / 2) * 2 || 16)) })
              }
            />
          </Field>
          <Field label="H">
            <input
              type="number"
              min={16}
              max={4320}
              step={2}
              value={settings.height}
              onChange={(e) =>
                merge({ ...settings, height: Math.min(4320, Math.max(16, Math.round(Number(e.currentTarget.value) / 2) * 2 || 16)) })
              }
            />
          </Field>
          <Field label="Frame rate">
            <Select
              value={settings.fps.num + "/" + settings.fps.den}
              options={FRAME_RATES.map((r) => ({ value: r.num + "/" + r.den, label: r.label }))}
              onChange={(v) => {
                const [num, den] = v.split("/").map(Number);
                merge({ ...settings, fps: { num, den } });
              }}
            />
          </Field>
        </>
      )}
      <Field label="Video">
        <Select
          value={settings.videoCodec}
          options={VIDEO_CODECS.map((c) => ({ value: c.value, label: c.label }))}
          onChange={(v) => merge(withVideoCodec(settings, v))}
        />
      </Field>
      {codec.types.length > 1 && (
        <Field label="File">
          <Select
            value={settings.container}
            options={codec.types.map((t) => ({ value: t, label: "." + t }))}
            onChange={(v) => merge(withContainer(settings, v))}
          />
        </Field>
      )}
      {ten_bit_codecs.includes(settings.videoCodec) && (
        <Switch
          label="10-bit colour"
          hint="Smoother gradients"
          checked={!!settings.tenBit}
          onChange={(on) => merge({ ...settings, tenBit: on || undefined })}
        />
      )}
      {alpha_codecs.includes(settings.videoCodec) && (
        <Switch
          label="Transparent background"
          hint="Only the clips, nothing behind them"
          checked={!!settings.alpha}
          onChange={(on) => merge(withAlpha(settings, on))}
        />
      )}
      {settings.videoCodec === "prores" && (
        <Field label="ProRes profile">
          <Select
            value={settings.proresProfile ?? "hq"}
            options={PRORES_PROFILES}
            onChange={(v) => merge(withProresProfile(settings, v))}
          />
        </Field>
      )}
      {settings.videoCodec === "dnxhr" && (
        <Field label="DNxHR profile">
          <Select
            value={settings.dnxhrProfile ?? "hq"}
            options={DNXHR_PROFILES}
            onChange={(v) => merge({ ...settings, dnxhrProfile: v })}
          />
        </Field>
      )}
      {["h264", "hevc", "vp9", "av1"].includes(settings.videoCodec) && (
        <Field label="Quality mode">
          <Select
            value={settings.quality.mode}
            options={[
              { value: "crf", label: "By quality" },
              { value: "bitrate", label: "By bitrate" },
            ]}
            onChange={(v) => merge({ ...settings, quality: v === "crf" ? { mode: "crf", value: 20 } : { mode: "bitrate", kbps: 12000 } })}
          />
        </Field>
      )}
      {["h264", "hevc", "vp9", "av1"].includes(settings.videoCodec) &&
        (settings.quality.mode === "crf" ? (
          <Slider
            label="Quality"
            value={qualityFromCrf(settings.quality.value)}
            min={16}
            max={39}
            step={1}
            reset={31}
            format={qualityName}
            onChange={(v) => merge({ ...settings, quality: { mode: "crf", value: crfFromQuality(v) } })}
          />
        ) : (
          <Slider
            label="Bitrate"
            value={settings.quality.kbps}
            min={1000}
            max={80000}
            step={500}
            reset={12000}
            format={bitrateText}
            onChange={(v) => merge({ ...settings, quality: { mode: "bitrate", kbps: Math.round(v) } })}
          />
        ))}
      {container_audio_codecs(settings.container).some((c) => c !== "none") && (
        <Field label="Sound">
          <Select
            value={settings.audioCodec}
            options={container_audio_codecs(settings.container).map((c) => ({ value: c, label: AUDIO_LABELS[c] }))}
            onChange={(v) => merge({ ...settings, audioCodec: v })}
          />
        </Field>
      )}
      {soundHasBitrate(settings.audioCodec) && (
        <Field label="Bitrate">
          <Select
            value={settings.audioKbps}
            options={SOUND_KBPS.map((k) => ({ value: k, label: k + " kb/s" }))}
            onChange={(v) => merge({ ...settings, audioKbps: Number(v) })}
          />
        </Field>
      )}
      {settings.audioCodec !== "none" && (
        <Field label="Loudness">
          <Select
            value={String(settings.loudness ?? "off")}
            options={[
              { value: "off", label: "As it is" },
              { value: "-14", label: "Even out for social (-14 LUFS)" },
              { value: "-16", label: "Even out for podcasts (-16 LUFS)" },
              { value: "-23", label: "Broadcast (-23 LUFS)" },
            ]}
            onChange={(v) => {
              const next = { ...settings };
              if (v === "off") delete next.loudness;
              else next.loudness = Number(v);
              merge(next);
            }}
          />
        </Field>
      )}
    </div>
  );
}

// The converter's right-hand panel: operation, presets, the summary, and behind "Advanced"
// every detailed setting. Every control reads `currentSettings` and writes through the store.
import {
  type ConvertCaps,
  type ConvertSettings,
  CINEFORM_QUALITIES,
  CONTAINERS,
  CONVERT_OPERATIONS,
  CONVERT_PRESETS,
  DNXHR_PROFILES,
  PRORES_PROFILES,
  can_write_audio,
  can_write_container,
  can_write_video,
  find_audio_codec,
  find_container,
  find_video_codec,
  has_encoder,
} from "@fennlow/engine";
import { type FocusEvent, type RefObject, useLayoutEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { backend } from "../backend/backend";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { Field, NumberField, Segmented, Select, Slider, Switch } from "../kit/controls";
import { toast } from "../kit/toast";
import {
  FITS,
  FRAME_RATES,
  FRAME_SIZES,
  LOUDNESS,
  chooseFrameSize,
  cutOff,
  cutOn,
  evenSide,
  frameSizeChoice,
  qualityFromSlider,
  qualityWord,
  setAlpha,
  setAudioCodec,
  setCutMode,
  setLoudness,
  setProresProfile,
  setRateMode,
  settingsSummary,
  shownFit,
  sliderFromQuality,
} from "./panelLogic";
import {
  POSTER_WIDTHS,
  applyPreset,
  converterStore,
  currentSettings,
  isPosterSize,
  useConverterSetup,
  selectItem,
  setAdvanced,
  setOperation,
  updateSettings,
} from "./converterStore";
import { lastComponent } from "./converterStore";
import { Name } from "../kit/bidi";

const PRESET_ICONS: Record<string, string> = {
  smaller: "download",
  social: "short-video",
  archive: "lock",
  prores: "film",
  web: "play-box",
  gif: "sticker",
  audio: "music",
};

const NOT_HERE = " (not in this build)";
const mark = (label: string, ok: boolean) => (ok ? label : label + NOT_HERE);
const GROUP = { video: "Video", animation: "Animation", sequence: "Frames", audio: "Sound" } as const;
const RATE_CODECS = ["h264", "hevc", "av1", "vp9", "mjpeg"];

function failed(e: unknown) {
  toast(errorMessage(e), { tone: "error" });
}

function FormatSection({ s, caps }: { s: ConvertSettings; caps: ConvertCaps | null }) {
  const box = find_container(s.container)!;
  const codec = find_video_codec(s.video.codec);
  const real = codec !== undefined && codec.key !== "copy";
  const q = s.video.quality;
  const alphaShown = real ? codec.alpha : s.video.codec === "none" && ["webp", "apng", "png", "tiff"].includes(s.container);
  const chip = real && caps !== null && codec.hardware.some((e) => has_encoder(caps, e));
  return (
    <section className="convert-section" aria-label="Format">
      <h3>Format</h3>
      <Field label="File type">
        <Select
          ariaLabel="File"
          value={s.container}
          options={CONTAINERS.map((c) => ({
            value: c.key,
            label: GROUP[c.kind] + ": " + mark(c.label, !caps || can_write_container(c.key, caps)),
          }))}
          onChange={(v) => updateSettings((x) => (x.container = v))}
        />
      </Field>
      {box.kind === "video" && (
        <Field label="Video codec">
          <Select
            ariaLabel="Picture"
            value={s.video.codec}
            options={box.video.map((k) => ({
              value: k,
              label: k === "none" ? "No picture" : mark(find_video_codec(k)?.label ?? k, !caps || can_write_video(k, caps)),
            }))}
            onChange={(v) => updateSettings((x) => (x.video.codec = v))}
          />
        </Field>
      )}
      {s.video.codec === "prores" && box.kind === "video" && (
        <Field label="ProRes profile">
          <Select
            value={s.video.prores}
            options={PRORES_PROFILES.map((p) => ({ value: p.key, label: p.label }))}
            onChange={(v) => updateSettings((x) => setProresProfile(x, v))}
          />
        </Field>
      )}
      {s.video.codec === "dnxhr" && box.kind === "video" && (
        <Field label="DNxHR profile">
          <Select
            value={s.video.dnxhr}
            options={DNXHR_PROFILES.map((p) => ({ value: p.key, label: p.label }))}
            onChange={(v) => updateSettings((x) => (x.video.dnxhr = v))}
          />
        </Field>
      )}
      {s.video.codec === "cineform" && box.kind === "video" && (
        <Field label="CineForm quality">
          <Select
            value={s.video.cineform}
            options={CINEFORM_QUALITIES.map((p) => ({ value: p.key, label: p.label }))}
            onChange={(v) => updateSettings((x) => (x.video.cineform = v))}
          />
        </Field>
      )}
      {box.kind === "video" && RATE_CODECS.includes(s.video.codec) && (
        <>
          <Segmented
            ariaLabel="Rate"
            full
            value={q.mode}
            options={[
              { value: "crf" as const, label: "By quality" },
              { value: "bitrate" as const, label: "By bitrate" },
              ...(s.video.codec === "mjpeg" ? [] : [{ value: "size" as const, label: "By file size" }]),
            ]}
            onChange={(m) => updateSettings((x) => setRateMode(x, m))}
          />
          {q.mode === "crf" && (
            <Slider
              label="Quality"
              value={sliderFromQuality(q.value)}
              min={15}
              max={39}
              step={1}
              reset={31}
              format={qualityWord}
              onChange={(v) => updateSettings((x) => (x.video.quality = { mode: "crf", value: qualityFromSlider(Math.round(v)) }))}
            />
          )}
          {q.mode === "bitrate" && (
            <Slider
              label="Bitrate"
              value={q.kbps}
              min={500}
              max={80000}
              step={500}
              reset={8000}
              format={(v) => (v / 1000).toFixed(1) + " Mb/s"}
              onChange={(v) => updateSettings((x) => (x.video.quality = { mode: "bitrate", kbps: v }))}
            />
          )}
          {q.mode === "size" && (
            <Field label="Target" inline>
              <NumberField
                label="Target"
                value={q.megabytes}
                min={0.1}
                max={100000}
                step={1}
                suffix="MB"
                onChange={(v) => updateSettings((x) => (x.video.quality = { mode: "size", megabytes: v }))}
              />
              <small className="convert-hint">Two passes, so it lands close</small>
            </Field>
          )}
          {s.video.codec !== "mjpeg" && (
            <Segmented
              ariaLabel="Speed"
              full
              value={s.video.speed}
              options={[
                { value: "fast" as const, label: "Fast" },
                { value: "balanced" as const, label: "Balanced" },
                { value: "small" as const, label: "Smallest" },
              ]}
              onChange={(v) => updateSettings((x) => (x.video.speed = v))}
            />
          )}
        </>
      )}
      {box.kind === "video" && real && codec.tenBit && (
        <Switch
          label="10-bit colour"
          hint="Smoother gradients, keeps HDR"
          checked={s.video.tenBit}
          onChange={(on) => updateSettings((x) => (x.video.tenBit = on))}
        />
      )}
      {alphaShown && <Switch label="Keep transparency" checked={s.video.alpha} onChange={(on) => updateSettings((x) => setAlpha(x, on))} />}
      {box.kind === "video" && chip && (
        <Switch
          label="Use the graphics chip"
          hint="Much faster. Falls back to software if it refuses."
          checked={s.video.hardware}
          onChange={(on) => updateSettings((x) => (x.video.hardware = on))}
        />
      )}
      {s.container === "gif" && (
        <>
          <Slider
            label="Colours"
            value={s.gif.colours}
            min={16}
            max={256}
            step={8}
            reset={256}
            format={(v) => String(Math.round(v))}
            onChange={(v) => updateSettings((x) => (x.gif.colours = Math.round(v)))}
          />
          <Segmented
            ariaLabel="Dither"
            full
            value={s.gif.dither}
            options={[
              { value: "smooth" as const, label: "Smooth" },
              { value: "pattern" as const, label: "Pattern" },
              { value: "none" as const, label: "No dither" },
            ]}
            onChange={(v) => updateSettings((x) => (x.gif.dither = v))}
          />
        </>
      )}
      {["gif", "webp", "apng"].includes(s.container) && (
        <Switch label="Loop forever" checked={s.gif.loop} onChange={(on) => updateSettings((x) => (x.gif.loop = on))} />
      )}
    </section>
  );
}

function PictureSection({ s, caps }: { s: ConvertSettings; caps: ConvertCaps | null }) {
  const [custom, setCustom] = useState(() => frameSizeChoice(s, false) === "custom");
  const choice = frameSizeChoice(s, custom);
  const rate = s.fps
    ? (FRAME_RATES.find((r) => r.rate.num === s.fps!.rate.num && r.rate.den === s.fps!.rate.den)?.label ?? "original")
    : "original";
  const vidstab = !caps || caps.filters.includes("vidstabdetect");
  return (
    <section className="convert-section" aria-label="Picture">
      <h3>Picture</h3>
      <Field label="Frame size">
        <Select
          ariaLabel="Frame size"
          value={choice}
          options={[
            { value: "original", label: "Original size" },
            ...FRAME_SIZES.map((f) => ({ value: f.label, label: f.label })),
            { value: "custom", label: "Custom" },
          ]}
          onChange={(v) => {
            setCustom(v === "custom");
            updateSettings((x) => chooseFrameSize(x, v));
          }}
        />
      </Field>
      {choice === "custom" && s.size && (
        <div className="convert-row">
          <NumberField
            label="W"
            value={s.size.width}
            min={0}
            max={8192}
            step={2}
            onChange={(v) => updateSettings((x) => (x.size = { ...x.size!, width: evenSide(v) }))}
          />
          <NumberField
            label="H"
            value={s.size.height}
            min={0}
            max={8192}
            step={2}
            onChange={(v) => updateSettings((x) => (x.size = { ...x.size!, height: evenSide(v) }))}
          />
        </div>
      )}
      {s.size && (
        <Segmented
          ariaLabel="Fit"
          full
          value={shownFit(s.size.fit)}
          options={FITS.map((f) => ({ value: f.value, label: f.label, title: f.title }))}
          onChange={(fit) => updateSettings((x) => (x.size = { ...x.size!, fit }))}
        />
      )}
      <Field label="Frame rate">
        <Select
          ariaLabel="Frame rate"
          value={rate}
          options={[{ value: "original", label: "Original" }, ...FRAME_RATES.map((r) => ({ value: r.label, label: r.label }))]}
          onChange={(v) =>
            updateSettings((x) => {
              const r = FRAME_RATES.find((f) => f.label === v);
              if (!r) delete x.fps;
              else x.fps = { rate: r.rate, smooth: x.fps?.smooth ?? false };
            })
          }
        />
      </Field>
      {s.fps && (!caps || caps.filters.includes("minterpolate")) && (
        <Switch label="Smooth" checked={s.fps.smooth} onChange={(on) => updateSettings((x) => (x.fps = { ...x.fps!, smooth: on }))} />
      )}
      <Field label="Turn">
        <div className="convert-row">
          <Button
            icon="rotate"
            className={s.rotate !== 0 ? "is-active" : undefined}
            onClick={() => updateSettings((x) => (x.rotate = ((x.rotate + 90) % 360) as 0 | 90 | 180 | 270))}
          >
            {"Turn right" + (s.rotate !== 0 ? " " + s.rotate + "°" : "")}
          </Button>
          <Button
            icon="flip-horizontal"
            className={s.flipH ? "is-active" : undefined}
            aria-pressed={s.flipH}
            onClick={() => updateSettings((x) => (x.flipH = !x.flipH))}
          >
            Flip across
          </Button>
          <Button
            icon="flip-vertical"
            className={s.flipV ? "is-active" : undefined}
            aria-pressed={s.flipV}
            onClick={() => updateSettings((x) => (x.flipV = !x.flipV))}
          >
            Flip upside down
          </Button>
        </div>
      </Field>
      <Field label="Deinterlace">
        <Segmented
          ariaLabel="Deinterlace"
          value={s.deinterlace}
          options={[
            { value: "auto" as const, label: "Auto" },
            { value: "on" as const, label: "On" },
            { value: "off" as const, label: "Off" },
          ]}
          onChange={(v) => updateSettings((x) => (x.deinterlace = v))}
        />
      </Field>
      <Field label="Clean up noise">
        <Segmented
          ariaLabel="Clean up noise"
          value={s.denoise}
          options={[
            { value: "off" as const, label: "Off" },
            { value: "light" as const, label: "Light" },
            { value: "strong" as const, label: "Strong" },
          ]}
          onChange={(v) => updateSettings((x) => (x.denoise = v))}
        />
      </Field>
      <Field label="HDR to SDR">
        <Segmented
          ariaLabel="HDR to SDR"
          value={s.toneMap}
          options={[
            { value: "auto" as const, label: "Auto" },
            { value: "on" as const, label: "On" },
            { value: "off" as const, label: "Off" },
          ]}
          onChange={(v) => updateSettings((x) => (x.toneMap = v))}
        />
      </Field>
      <Switch
        label="Steady shaky footage"
        hint={vidstab ? "Studies the shake first, then smooths it" : "Uses the simpler stabiliser in this build"}
        checked={s.stabilise}
        onChange={(on) => updateSettings((x) => (x.stabilise = on))}
      />
    </section>
  );
}

const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];

function TimeSection({ s }: { s: ConvertSettings }) {
  const durations = converterStore(useShallow((st) => st.items.map((x) => x.info?.duration ?? 0)));
  return (
    <section className="convert-section" aria-label="Time">
      <h3>Time</h3>
      <Switch
        label="Cut"
        hint="Keep only part of each file"
        checked={s.trim !== undefined}
        onChange={(on) => updateSettings((x) => (on ? cutOn(x, durations) : cutOff(x)))}
      />
      {s.trim && (
        <>
          <div className="convert-row">
            <NumberField
              label="From"
              value={s.trim.start}
              min={0}
              max={s.trim.end - 0.1}
              step={0.1}
              suffix="s"
              onChange={(v) => updateSettings((x) => (x.trim = { ...x.trim!, start: v }))}
            />
            <NumberField
              label="To"
              value={s.trim.end}
              min={s.trim.start + 0.1}
              max={86400}
              step={0.1}
              suffix="s"
              onChange={(v) => updateSettings((x) => (x.trim = { ...x.trim!, end: v }))}
            />
          </div>
          <Segmented
            ariaLabel="Cut mode"
            full
            value={s.cut}
            options={[
              { value: "exact" as const, label: "Exact", title: "Re-encodes, cuts on the frame" },
              { value: "fast" as const, label: "Fast", title: "Copies from the keyframe before the start" },
              { value: "smart" as const, label: "Smart", title: "Copies the middle, re-encodes only the edges" },
            ].map((o) => ({ ...o, label: o.label }))}
            onChange={(m) => updateSettings((x) => setCutMode(x, m))}
          />
        </>
      )}
      <Field label="Speed">
        <Select
          ariaLabel="Speed"
          value={s.speed}
          options={SPEEDS.map((v) => ({ value: v, label: v === 1 ? "Normal" : v + "x" }))}
          onChange={(v) => updateSettings((x) => (x.speed = v))}
        />
      </Field>
    </section>
  );
}

function SoundSection({ s, caps }: { s: ConvertSettings; caps: ConvertCaps | null }) {
  const box = find_container(s.container)!;
  const codec = find_audio_codec(s.audio.codec);
  const loud = LOUDNESS.find((l) => l.target === (s.loudness?.target ?? null))?.label ?? LOUDNESS[0].label;
  return (
    <section className="convert-section" aria-label="Sound">
      <h3>Sound</h3>
      <Field label="Sound codec">
        <Select
          ariaLabel="Sound codec"
          value={s.audio.codec}
          options={box.audio.map((k) => ({
            value: k,
            label: k === "none" ? "No sound" : mark(find_audio_codec(k)?.label ?? k, !caps || can_write_audio(k, caps)),
          }))}
          onChange={(v) => updateSettings((x) => setAudioCodec(x, v))}
        />
      </Field>
      {codec?.lossy && (
        <Field label="Bitrate">
          <Select
            ariaLabel="Sound bitrate"
            value={s.audio.kbps}
            options={[64, 96, 128, 160, 192, 256, 320].map((k) => ({ value: k, label: k + " kb/s" }))}
            onChange={(v) => updateSettings((x) => (x.audio.kbps = v))}
          />
        </Field>
      )}
      {s.audio.codec !== "none" && (
        <Field label="Loudness">
          <Select
            ariaLabel="Loudness"
            value={loud}
            options={LOUDNESS.map((l) => ({ value: l.label, label: l.label }))}
            onChange={(v) => updateSettings((x) => setLoudness(x, LOUDNESS.find((l) => l.label === v)?.target ?? null))}
          />
        </Field>
      )}
      {s.audio.codec !== "none" && s.audio.codec !== "copy" && (
        <div className="convert-row">
          <Select
            ariaLabel="Sample rate"
            value={s.audio.sampleRate ?? 0}
            options={[
              { value: 0, label: "Sample rate as it is" },
              { value: 44100, label: "44.1 kHz" },
              { value: 48000, label: "48 kHz" },
              { value: 96000, label: "96 kHz" },
            ]}
            onChange={(v) => updateSettings((x) => (x.audio = { ...x.audio, sampleRate: v === 0 ? undefined : v }))}
          />
          <Select
            ariaLabel="Channels"
            value={s.audio.channels ?? 0}
            options={[
              { value: 0, label: "Channels as they are" },
              { value: 1, label: "Mono" },
              { value: 2, label: "Stereo" },
              { value: 6, label: "5.1" },
            ]}
            onChange={(v) => updateSettings((x) => (x.audio = { ...x.audio, channels: v === 0 ? undefined : v }))}
          />
        </div>
      )}
      {box.kind === "video" &&
        (s.replaceAudio !== undefined ? (
          <div className="convert-chip">
            <Icon name="music" size={14} />
            <span>{lastComponent(s.replaceAudio)}</span>
            <Button variant="quiet" size="s" onClick={() => updateSettings((x) => delete x.replaceAudio)}>
              Keep the original sound
            </Button>
          </div>
        ) : (
          <Button
            icon="music"
            onClick={() =>
              void backend.pickAudio().then((paths) => {
                if (paths[0]) updateSettings((x) => (x.replaceAudio = paths[0]));
              }, failed)
            }
          >
            Use sound from another file
          </Button>
        ))}
    </section>
  );
}

function SubtitlesSection({ s }: { s: ConvertSettings }) {
  return (
    <section className="convert-section" aria-label="Subtitles and details">
      <h3>Subtitles and details</h3>
      {s.subtitles ? (
        <>
          <div className="convert-chip">
            <Icon name="captions" size={14} />
            <span>{lastComponent(s.subtitles.path)}</span>
            <Button variant="quiet" size="s" onClick={() => updateSettings((x) => delete x.subtitles)}>
              Leave out the subtitles
            </Button>
          </div>
          <Segmented
            ariaLabel="Subtitles"
            full
            value={s.subtitles.mode}
            options={[
              { value: "burn" as const, label: "Burn into the picture" },
              { value: "add" as const, label: "Add as a track" },
            ]}
            onChange={(mode) => updateSettings((x) => (x.subtitles = { ...x.subtitles!, mode }))}
          />
        </>
      ) : (
        <Button
          icon="captions"
          onClick={() =>
            void backend.convertPickSubtitles().then((path) => {
              if (path) updateSettings((x) => (x.subtitles = { mode: "add", path, language: "" }));
            }, failed)
          }
        >
          Add subtitles (SRT, VTT, ASS)
        </Button>
      )}
      <Field label="Tags and place">
        <Segmented
          ariaLabel="Tags and place"
          value={s.metadata}
          options={[
            { value: "keep" as const, label: "Keep" },
            { value: "strip" as const, label: "Remove" },
          ]}
          onChange={(v) => updateSettings((x) => (x.metadata = v))}
        />
      </Field>
    </section>
  );
}

function StillControls({ s, op }: { s: ConvertSettings; op: "poster" | "sheet" }) {
  const width = s.size?.width ?? 0;
  return (
    <section className="convert-section" aria-label="Still picture">
      <Field label="Picture">
        <Segmented
          ariaLabel="Picture"
          full
          value={s.container}
          options={[
            { value: "jpg", label: "JPEG" },
            { value: "png", label: "PNG" },
            { value: "webp", label: "WebP" },
          ]}
          onChange={(v) => updateSettings((x) => (x.container = v))}
        />
      </Field>
      {op === "poster" ? (
        <>
          <Segmented
            ariaLabel="Which frame"
            full
            value={s.still.at === "best" ? "best" : "time"}
            options={[
              { value: "best", label: "Pick the best frame" },
              { value: "time", label: "At a time" },
            ]}
            onChange={(v) => updateSettings((x) => (x.still = { at: v === "best" ? "best" : 1 }))}
          />
          {s.still.at !== "best" && (
            <NumberField
              label="At"
              value={s.still.at}
              min={0}
              max={86400}
              step={0.5}
              suffix="s"
              onChange={(v) => updateSettings((x) => (x.still = { at: v }))}
            />
          )}
          <Field label="Picture size">
            <Select
              ariaLabel="Picture size"
              value={s.size && isPosterSize(s.size) ? width : 0}
              options={[{ value: 0, label: "Full size" }, ...POSTER_WIDTHS.map((w) => ({ value: w, label: `Up to ${w} wide` }))]}
              onChange={(v) => updateSettings((x) => (v === 0 ? delete x.size : (x.size = { width: v, height: 0, fit: "fit" })))}
            />
          </Field>
        </>
      ) : (
        <div className="convert-row">
          <NumberField
            label="Across"
            value={s.sheet.columns}
            min={1}
            max={12}
            step={1}
            onChange={(v) => updateSettings((x) => (x.sheet.columns = Math.round(v)))}
          />
          <NumberField
            label="Down"
            value={s.sheet.rows}
            min={1}
            max={12}
            step={1}
            onChange={(v) => updateSettings((x) => (x.sheet.rows = Math.round(v)))}
          />
          <NumberField
            label="Tile"
            value={s.sheet.tileWidth}
            min={80}
            max={1920}
            step={20}
            suffix="px"
            onChange={(v) => updateSettings((x) => (x.sheet.tileWidth = v))}
          />
        </div>
      )}
    </section>
  );
}

const FOCUSABLE =
  "button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex='-1'])";

/** When a change takes away the focused control (a removed subtitle's button, a cut's mode), the
 *  focus goes to the first control of the section it was in, or of the panel, instead of the page;
 *  the panel stays where it is scrolled. */
function useFocusKept(panel: RefObject<HTMLDivElement | null>) {
  const last = useRef<{ control: HTMLElement; section: HTMLElement | null } | null>(null);
  useLayoutEffect(() => {
    const was = last.current;
    const root = panel.current;
    if (!was || was.control.isConnected || !root) return;
    last.current = null;
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    const within = was.section?.isConnected ? was.section : root;
    within.querySelector<HTMLElement>(FOCUSABLE)?.focus({ preventScroll: true });
  });
  return (e: FocusEvent) => {
    const control = e.target as HTMLElement;
    last.current = { control, section: control.closest("section") };
  };
}

export function SettingsPanel() {
  const panel = useRef<HTMLDivElement>(null);
  const onFocus = useFocusKept(panel);
  const state = useConverterSetup();
  const s = currentSettings(state);
  const { op, caps, presetId, selected, advanced } = state;
  const item = selected ? state.items.find((x) => x.id === selected) : undefined;
  const box = find_container(s.container);
  const still = op === "poster" || op === "sheet";
  return (
    <div className="convert-panel" ref={panel} onFocus={onFocus}>
      {item ? (
        <div className="convert-panel__for">
          <span>
            Settings for{" "}
            <strong>
              <Name>{item.name}</Name>
            </strong>
          </span>
          <Button size="s" onClick={() => selectItem(null)}>
            All files
          </Button>
        </div>
      ) : (
        <Segmented
          ariaLabel="Operation"
          full
          value={op}
          options={CONVERT_OPERATIONS.map((o) => ({ value: o.value, label: o.label, title: o.hint }))}
          onChange={setOperation}
        />
      )}
      {still ? (
        <StillControls s={s} op={op as "poster" | "sheet"} />
      ) : (
        <div className="convert-presets" role="radiogroup" aria-label="Presets">
          {CONVERT_PRESETS.filter((p) => p.id !== "audio" || op === "convert" || op === "merge").map((p) => {
            const chosen = !item && presetId === p.id;
            return (
              <button
                key={p.id}
                type="button"
                role="radio"
                aria-checked={chosen}
                className={`convert-preset${chosen ? " is-chosen" : ""}`}
                onClick={() => applyPreset(p.id)}
              >
                <Icon name={PRESET_ICONS[p.id] ?? "film"} size={18} />
                <span className="convert-preset__name">{p.name}</span>
                <small>{p.description}</small>
              </button>
            );
          })}
        </div>
      )}
      <p className="convert-summary">{settingsSummary(op, s)}</p>
      {!still && (
        <>
          <button type="button" className="convert-disclosure" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
            <Icon name={advanced ? "chevron-down" : "chevron-right"} size={14} />
            Advanced
          </button>
          {advanced && (
            <div className="convert-advanced">
              <FormatSection s={s} caps={caps} />
              {box?.kind !== "audio" && <PictureSection key={selected ?? "*"} s={s} caps={caps} />}
              {op === "convert" && <TimeSection s={s} />}
              {box?.kind !== "animation" && box?.kind !== "sequence" && <SoundSection s={s} caps={caps} />}
              {op === "convert" && box?.kind !== "audio" && <SubtitlesSection s={s} />}
            </div>
          )}
        </>
      )}
    </div>
  );
}

// The export sheet: presets, a summary with the expected size, advice and problems, the
// everyday options and the custom settings; Export asks for a file name, runs the driver
// with progress here and in the task list, and ends in a done or failed view.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  estimate_export_size,
  export_presets,
  export_problems,
  export_warnings,
  format_file_size,
  project_duration,
  ten_bit_codecs,
  alpha_codecs,
  type ExportSettings,
} from "@fennlow/engine";
import { backend } from "../backend";
import { errorCode, errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { Switch, Select, Field, Slider } from "../kit/controls";
import { toast } from "../kit/toast";
import { prefsStore } from "../prefs/prefs";
import { useEditor } from "../project/session";
import { addTask, finishTask, updateTask } from "../kit/tasks";
import { PublishSheet } from "../publish/PublishSheet";
import { PublishChoice } from "./PublishChoice";
import { loadSocial, useSocial } from "../social/store";
import { clearShareStore, shareStore } from "./share";
import { creditsText, overallFraction, run_export, stockCredits, nonCommercialAssets } from "./driver";
import {
  AUDIO_LABELS,
  DNXHR_PROFILES,
  PRORES_PROFILES,
  SOUND_KBPS,
  VIDEO_CODECS,
  bitrateText,
  crfFromQuality,
  qualityFromCrf,
  qualityName,
  soundHasBitrate,
  withProresProfile,
  FRAME_RATES,
  codecInfo,
  exportEtaText,
  formatLength,
  hardwareFamily,
  initialPreset,
  presetSizeLabel,
  settingsFor,
  settingsSummary,
  withAlpha,
  withContainer,
  withVideoCodec,
} from "./sheet_logic";
import { container_audio_codecs } from "@fennlow/engine";

type Status =
  | { state: "idle" }
  | { state: "text"; fraction: number }
  | { state: "encode"; fraction: number; eta: number | null; speed: number }
  | { state: "done"; output: string; credits: string | null }
  | { state: "failed"; message: string };

const GROUPS = [
  ["social", "Social"],
  ["video", "Video"],
  ["pro", "Pro"],
  ["custom", "Custom"],
] as const;

/** How often the sheet and its task show the encoder's progress. */
const PROGRESS_SHOWN_MS = 1000;
const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/** The folder of a path; undefined for a bare name. */
export function folderOf(path: string): string | undefined {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : undefined;
}

// The save dialog starts where the last export of this run went (the native side falls back to
// the projects folder).
let lastExportFolder: string | undefined;

export function ExportSheet({ onClose }: { onClose: () => void }) {
  const project = useEditor((s) => s.project);
  const inPoint = useEditor((s) => s.inPoint);
  const outPoint = useEditor((s) => s.outPoint);
  const [shared] = useState(() => shareStore.getState());
  const [presetId, setPresetId] = useState(() => (project ? initialPreset(project, prefsStore.getState().exportPreset, shared.presetId ?? undefined) : "youtube-1080"));
  const [settings, setSettings] = useState<ExportSettings | null>(() => (project ? settingsFor(presetId, project) : null));
  const [encoders, setEncoders] = useState<string[]>([]);
  const [onlyRange, setOnlyRange] = useState(false);
  const [customOpen, setCustomOpen] = useState(presetId === "custom");
  const [status, setStatus] = useState<Status>({ state: "idle" });
  const [cancelling, setCancelling] = useState(false);
  const [publishTo, setPublishTo] = useState<string[]>(() => shared.publishTo.slice());
  // Set once there is a file to publish: the publish sheet then stands in this sheet's place
  // (replacing it when this sheet was showing; opening as any sheet does when asked for at once).
  const [publishing, setPublishing] = useState<{ file: string; networks: string[]; replacing?: boolean } | null>(() =>
    shared.publishFile ? { file: shared.publishFile, networks: shared.publishTo.slice() } : null,
  );
  const [socialFailed, setSocialFailed] = useState(false);
  const socialLoaded = useSocial((s) => s.loaded);
  const providers = useSocial((s) => s.providers);
  const jobId = useRef(String(Date.now())).current;
  const open = useRef(true);
  // Cancels the running export in whichever phase it is (drawing, handing over, encoding).
  const stop = useRef<AbortController | null>(null);
  useEffect(() => () => void ((open.current = false), clearShareStore()), []);

  const loadPublishing = useCallback(() => {
    setSocialFailed(false);
    loadSocial().catch(() => open.current && setSocialFailed(true));
  }, []);
  useEffect(loadPublishing, [loadPublishing]);

  useEffect(() => {
    backend
      .detectEncoders()
      .then((list) => {
        setEncoders(list);
        const family = hardwareFamily(list);
        if (prefsStore.getState().useGraphicsChip && family !== "none") setSettings((s) => (s && s.hardware === "none" ? { ...s, hardware: family } : s));
      })
      .catch(() => setEncoders([]));
  }, []);

  const hasRange = inPoint !== null && outPoint !== null && outPoint > inPoint;
  const length = project ? (onlyRange && hasRange ? outPoint! - inPoint! : project_duration(project)) : 0;
  const credits = useMemo(() => (project ? stockCredits(project) : []), [project]);
  const nonCommercial = useMemo(() => (project ? nonCommercialAssets(project).length : 0), [project]);
  if (publishing) return <PublishSheet file={publishing.file} networks={publishing.networks} replacing={publishing.replacing} onClose={onClose} />;
  if (!project || !settings) return null;

  const merge = (next: ExportSettings) => {
    setSettings(next);
    setPresetId("custom");
  };
  const choosePreset = (id: string) => {
    setPresetId(id);
    setSettings(settingsFor(id, project));
    setCustomOpen(id === "custom");
  };
  const detected = hardwareFamily(encoders);
  const problems = export_problems(settings);
  const warnings = export_warnings(settings, project);
  const prefs = prefsStore.getState();
  const share = shared.share && shared.share.presetId === presetId ? shared.share : null;

  const start = async () => {
    const name = project.name;
    const folder = /^(\/|[A-Za-z]:\\)/.test(prefs.exportFolder) ? prefs.exportFolder : lastExportFolder;
    let output: string | null;
    try {
      output = await backend.pickExportPath(name, settings.container, folder);
    } catch (e) {
      setStatus({ state: "failed", message: errorMessage(e) });
      return;
    }
    if (!output) return;
    lastExportFolder = folderOf(output);
    setStatus({ state: "text", fraction: 0 });
    const controller = new AbortController();
    stop.current = controller;
    const task = addTask({
      kind: "export",
      label: "Exporting " + baseName(output),
      fraction: 0,
      cancel: async () => controller.abort(),
    });
    let progressShownAt = -Infinity;
    const unlisten = await backend.onExportProgress((e) => {
      if (e.jobId !== jobId) return;
      // Each redraw of the sheet and of the task list is a frame the computer draws beside the
      // encoder; its progress is worth seeing at most once a second.
      const now = performance.now();
      if (now - progressShownAt < PROGRESS_SHOWN_MS && e.fraction < 1) return;
      progressShownAt = now;
      setStatus({ state: "encode", fraction: e.fraction, eta: e.eta, speed: e.speed });
      updateTask(task, { fraction: overallFraction("encode", e.fraction), detail: exportEtaText(e.eta) });
    });
    const withRange: ExportSettings = onlyRange && hasRange ? { ...settings, range: { start: inPoint!, end: outPoint! } } : settings;
    try {
      // One picture is a sliver of the whole: the sheet and the task list redraw per whole percent,
      // as the sheet shows it.
      let shown = -1;
      const written = await run_export(project, withRange, output, jobId, (phase, fraction) => {
        if (phase === "text") {
          const step = Math.floor(100 * overallFraction("text", fraction));
          if (step === shown) return;
          shown = step;
          setStatus({ state: "text", fraction });
          updateTask(task, { fraction: overallFraction("text", fraction), detail: "Drawing text" });
        } else setStatus({ state: "encode", fraction, eta: null, speed: 0 });
      }, { creditsCard: credits.length > 0 && prefs.creditsCard, signal: controller.signal });
      const reveal = () => void backend.revealPath(written).catch(() => {});
      updateTask(task, { open: reveal });
      finishTask(task, "done", { detail: "Click to show the file" });
      if (!open.current) toast("Exported " + baseName(written) + ".", { tone: "success", action: { label: "Show", run: reveal } });
      let creditsPath: string | null = null;
      if (credits.length > 0 && prefs.exportCredits) {
        creditsPath = await backend.writeExportCredits(written, creditsText(project) + "\n").catch(() => null);
      }
      setStatus({ state: "done", output: written, credits: creditsPath });
      if (publishTo.length > 0) {
        if (open.current) setPublishing({ file: written, networks: publishTo, replacing: true });
      } else if (share) {
        reveal();
        void backend.openUrl(share.uploadUrl).catch(() => {});
      } else if (prefs.revealAfterExport) reveal();
    } catch (e) {
      if (errorCode(e) === "cancelled") {
        finishTask(task, "cancelled");
        setStatus({ state: "idle" });
      } else {
        const message = errorMessage(e);
        finishTask(task, "failed", { error: message });
        if (!open.current) toast("Export stopped: " + message, { tone: "error" });
        setStatus({ state: "failed", message });
      }
    } finally {
      setCancelling(false);
      unlisten();
    }
  };

  if (status.state === "text" || status.state === "encode") {
    const pct = Math.round(100 * overallFraction(status.state, status.fraction));
    const detail =
      status.state === "text"
        ? "Drawing text"
        : exportEtaText(status.eta) + (status.speed > 0 ? " · " + status.speed.toFixed(1) + "x" : "");
    return (
      <Sheet onClose={onClose} label="Exporting" width={440}>
        <h2 className="sheet-title">Exporting</h2>
        <div className="export-ring" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
          {pct} %
        </div>
        <p className="sheet-text">Exporting {project.name}</p>
        <p className="sheet-text">{detail}</p>
        <div className="sheet-actions">
          <Button tooltip="The export carries on; follow it in Tasks" onClick={onClose}>
            Keep editing
          </Button>
          <Button
            disabled={cancelling}
            onClick={() => {
              setCancelling(true);
              stop.current?.abort();
            }}
          >
            {cancelling ? "Cancelling" : "Cancel"}
          </Button>
        </div>
      </Sheet>
    );
  }
  if (status.state === "done") {
    return (
      <Sheet onClose={onClose} label="Exported" width={440}>
        <h2 className="sheet-title">Exported</h2>
        <p className="sheet-text" data-testid="export-output">{baseName(status.output)}</p>
        {share && <p className="sheet-text">{share.name} is open in your browser. Drag the file from the folder into it.</p>}
        {status.credits && <p className="sheet-text">Credits for the stock media are in {baseName(status.credits)}, beside the video.</p>}
        <div className="sheet-actions">
          <Button onClick={() => void backend.revealPath(status.output).catch(() => {})}>Show in folder</Button>
          {share && <Button onClick={() => void backend.openUrl(share.uploadUrl).catch(() => {})}>{"Open " + share.name}</Button>}
          <Button onClick={() => setPublishing({ file: status.output, networks: publishTo, replacing: true })}>Publish</Button>
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </div>
      </Sheet>
    );
  }
  if (status.state === "failed") {
    return (
      <Sheet onClose={onClose} label="Export stopped" width={440}>
        <h2 className="sheet-title">Export stopped</h2>
        <p className="sheet-text" role="alert">{status.message}</p>
        <div className="sheet-actions">
          <Button onClick={onClose}>Close</Button>
          <Button variant="primary" onClick={() => setStatus({ state: "idle" })}>
            Try again
          </Button>
        </div>
      </Sheet>
    );
  }

  const preset = export_presets.find((p) => p.id === presetId);
  const codec = codecInfo(settings.videoCodec);
  const chipCodec = ["h264", "hevc", "av1", "prores"].includes(settings.videoCodec);
  const label = publishTo.length > 0 ? "Export and publish" : share ? "Export for " + share.name : "Export";
  return (
    <Sheet onClose={onClose} label="Export" width={980} className="export-sheet">
      <h2 className="sheet-title">Export</h2>
      <div className="export-sheet__body">
        <div className="export-sheet__presets">
          {GROUPS.map(([group, title]) => (
            <section key={group} aria-label={title}>
              <h3>{title}</h3>
              {export_presets
                .filter((p) => p.group === group)
                .map((p) => (
                  <button
                    key={p.id}
                    type="button"
                    className={"export-preset" + (p.id === presetId ? " is-selected" : "")}
                    aria-pressed={p.id === presetId}
                    onClick={() => choosePreset(p.id)}
                  >
                    <span className="export-preset__name">{p.name}</span>
                    <span className="export-preset__size">{presetSizeLabel(p)}</span>
                  </button>
                ))}
            </section>
          ))}
        </div>
        <div className="export-sheet__main">
          <h3>{preset && presetId !== "custom" ? preset.name : "Custom"}</h3>
          <p className="sheet-text">{settingsSummary(settings)}</p>
          <dl className="export-stats">
            <dt>Length</dt>
            <dd>{formatLength(length)}</dd>
            <dt>File size</dt>
            <dd data-testid="export-size">About {format_file_size(estimate_export_size(settings, length))}</dd>
            <dt>Format</dt>
            <dd>.{settings.container}</dd>
          </dl>
          {nonCommercial > 0 && (
            <p className="sheet-text">
              {nonCommercial === 1 ? "One stock item here is" : nonCommercial + " stock items here are"} not for commercial use.
            </p>
          )}
          {warnings.map((w) => (
            <p key={w} className="sheet-text export-advice">
              {w}
            </p>
          ))}
          {hasRange && <Switch label={"Only In to Out (" + formatLength(outPoint! - inPoint!) + ")"} checked={onlyRange} onChange={setOnlyRange} />}
          {project.captions.length > 0 && (
            <Switch label="Burn in captions" checked={settings.burnInCaptions} onChange={(on) => merge({ ...settings, burnInCaptions: on })} />
          )}
          {credits.length > 0 && (
            <>
              <Switch
                label="Save the credits beside the video"
                hint={credits.length + " stock item" + (credits.length === 1 ? "" : "s") + " to credit"}
                checked={prefs.exportCredits}
                onChange={(on) => prefsStore.setState({ exportCredits: on })}
              />
              <Switch label="End with a credits card" checked={prefs.creditsCard} onChange={(on) => prefsStore.setState({ creditsCard: on })} />
            </>
          )}
          {chipCodec && (
            <Switch
              label="Use the graphics chip"
              hint={detected === "none" ? "Not available on this computer" : "Faster, same quality"}
              disabled={detected === "none"}
              checked={detected !== "none" && settings.hardware !== "none"}
              onChange={(on) => merge({ ...settings, hardware: on ? detected : "none" })}
            />
          )}
          <button type="button" className="export-disclosure" aria-expanded={customOpen} onClick={() => setCustomOpen(!customOpen)}>
            Custom settings
          </button>
          {customOpen && (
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
                      onChange={(e) => merge({ ...settings, width: Math.min(7680, Math.max(16, Math.round(Number(e.currentTarget.value) / 2) * 2 || 16)) })}
                    />
                  </Field>
                  <Field label="H">
                    <input
                      type="number"
                      min={16}
                      max={4320}
                      step={2}
                      value={settings.height}
                      onChange={(e) => merge({ ...settings, height: Math.min(4320, Math.max(16, Math.round(Number(e.currentTarget.value) / 2) * 2 || 16)) })}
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
                <Select value={settings.videoCodec} options={VIDEO_CODECS.map((c) => ({ value: c.value, label: c.label }))} onChange={(v) => merge(withVideoCodec(settings, v))} />
              </Field>
              {codec.types.length > 1 && (
                <Field label="File">
                  <Select value={settings.container} options={codec.types.map((t) => ({ value: t, label: "." + t }))} onChange={(v) => merge(withContainer(settings, v))} />
                </Field>
              )}
              {ten_bit_codecs.includes(settings.videoCodec) && (
                <Switch label="10-bit colour" hint="Smoother gradients" checked={!!settings.tenBit} onChange={(on) => merge({ ...settings, tenBit: on || undefined })} />
              )}
              {alpha_codecs.includes(settings.videoCodec) && (
                <Switch label="Transparent background" hint="Only the clips, nothing behind them" checked={!!settings.alpha} onChange={(on) => merge(withAlpha(settings, on))} />
              )}
              {settings.videoCodec === "prores" && (
                <Field label="ProRes profile">
                  <Select value={settings.proresProfile ?? "hq"} options={PRORES_PROFILES} onChange={(v) => merge(withProresProfile(settings, v))} />
                </Field>
              )}
              {settings.videoCodec === "dnxhr" && (
                <Field label="DNxHR profile">
                  <Select value={settings.dnxhrProfile ?? "hq"} options={DNXHR_PROFILES} onChange={(v) => merge({ ...settings, dnxhrProfile: v })} />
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
          )}
          {problems.map((p) => (
            <p key={p} className="sheet-text export-problem" role="alert">
              {p}
            </p>
          ))}
          <PublishChoice
            providers={providers}
            loaded={socialLoaded}
            failed={socialFailed}
            chosen={publishTo}
            onToggle={(platform) => setPublishTo((list) => (list.includes(platform) ? list.filter((n) => n !== platform) : [...list, platform]))}
            onRetry={loadPublishing}
          />
        </div>
      </div>
      <div className="sheet-actions">
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={!(length > 0) || problems.length > 0} onClick={() => void start()}>
          {label}
        </Button>
      </div>
    </Sheet>
  );
}

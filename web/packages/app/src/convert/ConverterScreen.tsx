// The converter: the file list and queue on the left, the settings panel and submit on the right.
import { type ConvertOperation, type ConvertSettings, estimate_conversion_size, find_container, output_size } from "@fennlow/engine";
import { memo, useEffect, useMemo, useState } from "react";
import { backend } from "../backend/backend";
import { errorMessage } from "../backend/errors";
import { ThemeMenu } from "../kit/ThemeMenu";
import { Button, IconButton } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { gap, openContextMenu, type MenuItem } from "../kit/Menu";
import { Select } from "../kit/controls";
import { isMac } from "../kit/controls";
import { useScreen } from "../kit/screen";
import { toast } from "../kit/toast";
import { tooltipProps } from "../kit/tooltip";
import { openMediaInfoSheet } from "./mediaInfoSheetStore";
import {
  type ConvertItem,
  type ConvertJobSnapshot,
  addFiles,
  clearFinished,
  clearItems,
  converterStore,
  useConverterSetup,
  dropOwnSettings,
  holdQueue,
  itemProblems,
  lastComponent,
  loadCaps,
  moveItem,
  pickFiles,
  pickOutputFolder,
  removeItem,
  removeJob,
  retryConversion,
  selectItem,
  setConcurrency,
  setFolder,
  submitConversion,
  submitCount,
  watchConvertQueue,
} from "./converterStore";
import { jobLine, mediaSummary, queueStatus, sizeText } from "./format";
import { SettingsPanel } from "./SettingsPanel";
import "./convert.css";

const failed = (e: unknown) => toast(errorMessage(e), { tone: "error" });

function itemEstimate(op: ConvertOperation, settings: ConvertSettings, item: ConvertItem): number {
  if (!item.info) return 0;
  return estimate_conversion_size(op, [{ path: item.path, info: item.info }], item.own ?? settings);
}

function totalEstimate(op: ConvertOperation, settings: ConvertSettings, items: readonly ConvertItem[]): number {
  const ready = items.filter((x) => x.info);
  if (op === "merge" || op === "images") {
    return estimate_conversion_size(
      op,
      ready.map((x) => ({ path: x.path, info: x.info! })),
      settings,
    );
  }
  return ready.reduce((t, x) => t + itemEstimate(op, settings, x), 0);
}

function outputLine(op: ConvertOperation, settings: ConvertSettings, item: ConvertItem): string {
  const s = item.own ?? settings;
  const box = find_container(s.container);
  const still = op === "poster" || op === "sheet";
  const parts = [still ? s.container.toUpperCase() : (box?.label ?? s.container)];
  const pictured = box !== undefined && box.kind !== "audio" && (box.kind !== "video" || s.video.codec !== "none");
  if (item.info?.video && pictured) {
    const o = output_size(item.info, s);
    parts.push(o.width + "×" + o.height);
  }
  parts.push("about " + sizeText(itemEstimate(op, settings, item)));
  return parts.join(" · ");
}

function submitLabel(op: ConvertOperation, n: number): string {
  if (op === "merge") return "Join";
  if (op === "images") return "Make the video";
  if (op === "poster") return n > 1 ? "Save " + n + " posters" : "Save poster";
  if (op === "sheet") return "Make contact sheets";
  return n > 1 ? "Convert " + n + " files" : "Convert";
}

interface FileRowProps {
  item: ConvertItem;
  index: number;
  count: number;
  problem?: string;
  refusal?: string;
  op: ConvertOperation;
  settings: ConvertSettings;
  selected: boolean;
}

// A row draws again only when its own props change: with hundreds of files, a change elsewhere on
// the screen (a job added, the busy button) must not redraw and re-estimate every row.
const FileRow = memo(function FileRow({ item, index, count, problem, refusal, op, settings, selected }: FileRowProps) {
  const own = item.own !== undefined;
  const error = refusal ?? problem ?? item.error;
  const menu = (): MenuItem[] => [
    { label: "Info", onSelect: () => openMediaInfoSheet(item.path) },
    { label: own ? "Edit its own settings" : "Give it its own settings", onSelect: () => selectItem(item.id) },
    ...(own ? [{ label: "Use the shared settings", onSelect: () => dropOwnSettings(item.id) }] : []),
    gap,
    { label: "Move up", disabled: index === 0, onSelect: () => moveItem(item.id, -1) },
    { label: "Move down", disabled: index === count - 1, onSelect: () => moveItem(item.id, 1) },
    gap,
    { label: "Remove from the list", onSelect: () => removeItem(item.id) },
  ];
  const icon = item.info?.kind === "audio" ? "music" : item.info?.kind === "image" ? "image" : "film";
  return (
    <li className={`convert-file${selected ? " is-selected" : ""}`} onContextMenu={(e) => openContextMenu(e, menu())} data-path={item.path}>
      <span className="convert-file__thumb">{item.thumb ? <img src={item.thumb} alt="" /> : <Icon name={icon} size={20} />}</span>
      <span className="convert-file__text">
        <span className="convert-file__name">
          {item.name}
          {own && <span className="convert-badge">Own settings</span>}
        </span>
        {item.info ? (
          <small className="convert-file__facts">{mediaSummary(item.info)}</small>
        ) : (
          !item.error && <small className="convert-file__loading" aria-label="Loading" />
        )}
        {error ? (
          <small className="convert-error" role="alert">
            {error}
          </small>
        ) : (
          item.info &&
          (op === "convert" || op === "poster" || op === "sheet") && (
            <small className="convert-file__out">
              <Icon name="arrow-right" size={12} /> {outputLine(op, settings, item)}
            </small>
          )
        )}
      </span>
      <span className="convert-file__tools">
        <IconButton icon="info" label="Info" onClick={() => openMediaInfoSheet(item.path)} />
        {op === "convert" && (
          <IconButton icon="adjust" label="Its own settings" active={selected} onClick={() => selectItem(selected ? null : item.id)} />
        )}
        <IconButton icon="close" label="Remove" onClick={() => removeItem(item.id)} />
      </span>
    </li>
  );
});

const FileCard = memo(function FileCard({ hovering }: { hovering: boolean }) {
  const state = useConverterSetup();
  const { items, op, refused } = state;
  const problems = itemProblems(state);
  const heading = op === "merge" ? "Join in this order" : op === "images" ? "Pictures, in order" : "Files";
  return (
    <section className={`convert-card${hovering ? " is-hovered" : ""}`} aria-label={heading}>
      <header className="convert-card__head">
        <h2>{heading}</h2>
        <span className="convert-card__status">{items.length === 1 ? "1 file" : items.length + " files"}</span>
        <span className="convert-card__tools">
          <Button icon="add" size="s" onClick={() => void pickFiles().catch(failed)}>
            Add
          </Button>
          <Button size="s" variant="quiet" onClick={clearItems}>
            Clear
          </Button>
        </span>
      </header>
      {[problems["*"], refused["*"]]
        .filter((t): t is string => t !== undefined)
        .map((t, i) => (
          <p key={i} className="convert-error" role="alert">
            {t}
          </p>
        ))}
      <ul className="convert-files">
        {items.map((item, i) => (
          <FileRow
            key={item.id}
            item={item}
            index={i}
            count={items.length}
            problem={problems[item.id]}
            refusal={refused[item.id]}
            op={op}
            settings={state.settings}
            selected={state.selected === item.id}
          />
        ))}
      </ul>
    </section>
  );
});

const JOB_MARK: Record<string, string> = { done: "check-circle", failed: "warning", paused: "pause", cancelled: "close" };

const NO_NOTES: string[] = [];

const JobRow = memo(function JobRow({ job }: { job: ConvertJobSnapshot }) {
  const notes = converterStore((s) => s.notes[job.id] ?? NO_NOTES);
  const p = Math.round((job.fraction ?? 0) * 100);
  const title = lastComponent(job.output) || job.name;
  const finished = job.state === "done" || job.state === "failed" || job.state === "cancelled";
  return (
    <li className={`convert-job is-${job.state}`} data-job={job.id}>
      <span className="convert-job__mark">
        {JOB_MARK[job.state] ? <Icon name={JOB_MARK[job.state]} size={18} /> : <span className="convert-spinner" aria-hidden />}
      </span>
      <span className="convert-job__text">
        <span className="convert-job__name">{title}</span>
        {job.state === "failed" ? (
          <small className="convert-error">{job.error ?? "It didn't finish."}</small>
        ) : (
          <small className="convert-job__line">{jobLine(job, p)}</small>
        )}
        {notes.length > 0 && (
          <ul className="convert-job__notes" aria-label="Notes">
            {notes.map((note) => (
              <li key={note}>
                <Icon name="info" size={12} /> {note}
              </li>
            ))}
          </ul>
        )}
        {(job.state === "running" || job.state === "paused") && (
          <span className="convert-progress" role="progressbar" aria-valuenow={p} aria-valuemin={0} aria-valuemax={100}>
            <span style={{ width: p + "%" }} />
          </span>
        )}
      </span>
      <span className="convert-job__tools">
        {job.state === "running" && (
          <Button size="s" onClick={() => void backend.convertPause(job.id).catch(() => undefined)}>
            Pause
          </Button>
        )}
        {job.state === "paused" && (
          <Button size="s" onClick={() => void backend.convertResume(job.id).catch(() => undefined)}>
            Resume
          </Button>
        )}
        {(job.state === "running" || job.state === "paused" || job.state === "queued") && (
          <Button size="s" variant="quiet" onClick={() => void backend.convertCancel(job.id).catch(() => undefined)}>
            Cancel
          </Button>
        )}
        {job.state === "done" && (
          <Button size="s" onClick={() => void backend.convertReveal(job.id).catch(failed)}>
            {isMac ? "Show in Finder" : "Show in folder"}
          </Button>
        )}
        {job.state === "done" && !job.sequence && (
          <Button size="s" onClick={() => void backend.convertOpen(job.id).catch(failed)}>
            Open
          </Button>
        )}
        {(job.state === "failed" || job.state === "cancelled") && (
          <Button size="s" onClick={() => void retryConversion(job.id).catch(failed)}>
            Try again
          </Button>
        )}
        {finished && <IconButton icon="close" label="Remove from the list" onClick={() => void removeJob(job.id)} />}
      </span>
    </li>
  );
});

const QueueCard = memo(function QueueCard() {
  const jobs = converterStore((s) => s.jobs);
  const held = converterStore((s) => s.held);
  const concurrency = converterStore((s) => s.concurrency);
  const active = jobs.some((j) => j.state === "running" || j.state === "queued");
  const finished = jobs.some((j) => j.state === "done" || j.state === "failed" || j.state === "cancelled");
  return (
    <section className="convert-card" aria-label="Queue">
      <header className="convert-card__head">
        <h2>Queue</h2>
        <span className="convert-card__status" data-testid="queue-status">
          {queueStatus(jobs, held)}
        </span>
        <span className="convert-card__tools">
          <label className="convert-atonce">
            At once
            <Select
              small
              ariaLabel="At once"
              value={concurrency}
              options={[1, 2, 3, 4].map((n) => ({ value: n, label: String(n) }))}
              onChange={(n) => void setConcurrency(n).catch(failed)}
            />
          </label>
          {(active || held) && (
            <Button size="s" icon={held ? "play" : "pause"} onClick={() => void holdQueue(!held).catch(failed)}>
              {held ? "Resume all" : "Pause all"}
            </Button>
          )}
          {finished && (
            <Button size="s" variant="quiet" onClick={() => void clearFinished().catch(failed)}>
              Clear finished
            </Button>
          )}
        </span>
      </header>
      <ul className="convert-jobs">
        {jobs.map((j) => (
          <JobRow key={j.id} job={j} />
        ))}
      </ul>
    </section>
  );
});

const Footer = memo(function Footer() {
  const state = useConverterSetup();
  const [busy, setBusy] = useState(false);
  const count = submitCount(state);
  const anyInfo = state.items.some((x) => x.info);
  // The busy flag redraws the footer twice per submit; the total is worked out only when its inputs change.
  const { items, op, settings } = state;
  const total = useMemo(() => totalEstimate(op, settings, items), [op, settings, items]);
  const submit = async () => {
    setBusy(true);
    try {
      const n = await submitConversion();
      if (n > 0) toast(n === 1 ? "Added to the queue" : n + " files added to the queue", { icon: "check", tone: "success" });
    } catch (e) {
      failed(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <footer className="convert-footer">
      <div className="convert-footer__folder">
        <Button icon="folder" tooltip="Where the new files go" onClick={() => void pickOutputFolder().catch(failed)}>
          {state.folder ? lastComponent(state.folder) : "Beside the originals"}
        </Button>
        {state.folder && (
          <Button size="s" variant="quiet" onClick={() => setFolder(null)}>
            Save beside the originals
          </Button>
        )}
      </div>
      {anyInfo && (
        <span className="convert-footer__total" {...tooltipProps("An estimate. The real size depends on the picture.")}>
          About {sizeText(total)}
        </span>
      )}
      <Button variant="fire" size="l" disabled={busy || count === 0} onClick={() => void submit()}>
        {submitLabel(state.op, state.op === "merge" || state.op === "images" ? 1 : count)}
      </Button>
    </footer>
  );
});

const Side = memo(function Side() {
  return (
    <aside className="convert-side">
      <SettingsPanel />
      <Footer />
    </aside>
  );
});

export default function ConverterScreen() {
  const go = useScreen((s) => s.go);
  const empty = converterStore((s) => s.items.length === 0);
  const hasJobs = converterStore((s) => s.jobs.length > 0);
  const [hovering, setHovering] = useState(false);
  useEffect(() => {
    void loadCaps();
    void watchConvertQueue();
    const offs: (() => void)[] = [];
    let live = true;
    const keep = (p: Promise<() => void>) =>
      void p.then(
        (off) => (live ? offs.push(off) : off()),
        () => undefined,
      );
    keep(backend.onMediaDropped((e) => void addFiles(e.paths)));
    keep(backend.onDragHover(setHovering));
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT")) return;
      if (document.querySelector(".scrim")) return;
      go("home");
    };
    window.addEventListener("keydown", key);
    return () => {
      live = false;
      offs.forEach((off) => off());
      window.removeEventListener("keydown", key);
    };
  }, [go]);
  return (
    <div className="convert">
      <header className="convert-bar">
        <IconButton icon="home" label="Back" kbd="Esc" onClick={() => go("home")} />
        <h1>Convert</h1>
        <span className="convert-bar__tools">
          <ThemeMenu />
          <IconButton icon="settings" label="Settings" onClick={() => go("settings")} />
        </span>
      </header>
      <div className="convert-body">
        <main className="convert-main">
          {empty ? (
            <button type="button" className={`convert-drop${hovering ? " is-hovered" : ""}`} onClick={() => void pickFiles().catch(failed)}>
              <Icon name="import" size={36} />
              <strong>Drop videos, sound or pictures</strong>
              <span>Any format. Your originals stay exactly as they are.</span>
              <span className="fen-btn fen-btn--primary">Choose files</span>
            </button>
          ) : (
            <FileCard hovering={hovering} />
          )}
          {hasJobs && <QueueCard />}
        </main>
        <Side />
      </div>
    </div>
  );
}

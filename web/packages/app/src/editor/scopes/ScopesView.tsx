// The Scopes panel: waveform, parade, vectorscope or histogram of the viewer's picture. The
// picture is read back small and plotted only when something shown changed (or while playing,
// at a lower rate), one at a time, a moment after the change so the viewer has drawn it. While
// nothing shown can change it asks for no animation frames: the editor's store, a new viewer
// picture, the panel's size and the kind wake it.
import { useEffect, useRef, useState } from "react";
import {
  FACT_WARNING_PERCENT,
  onViewerPicture,
  pictureFacts,
  readViewerSmall,
  rgbHistogram,
  SCOPE_SETTLE_MS,
  scopePictureSize,
  ScopeRefresh,
  viewerPictureCount,
  type PictureFacts,
  type RgbHistogram,
  type ScopeKind,
} from "@fennlow/preview";
import { Segmented } from "../../kit/controls";
import { tooltipProps } from "../../kit/tooltip";
import { requestEditorFrame } from "../../viewer/frames";
import { useEditor } from "../store";
import { clearScope, drawHistogram, drawPlot } from "./draw";
import { readScopeKind, saveScopeKind, SCOPE_LABELS } from "./kind";
import { exposeScopes } from "../../testing/hooks";
import "./scopes.css";

export const NO_PICTURE = "The picture shows here once the viewer has drawn a frame.";
const MIN_W = 64;
const MIN_H = 48;

/** What the last plot showed, for tests and diagnostics. */
export interface ScopeShown {
  kind: ScopeKind;
  picture: { width: number; height: number };
  canvas: { width: number; height: number };
  histogram: { r: number[]; g: number[]; b: number[]; luma: number[] };
  facts: PictureFacts;
  ms: number;
}

function publish(shown: ScopeShown): void {
  if (import.meta.env.FENNLOW_TEST_HOOKS) exposeScopes(shown);
}

const asList = (a: Float32Array) => Array.from(a, (v) => Math.round(v * 1e4) / 1e4);
const percent = (v: number) => `${Math.round(v)}%`;

export function ScopesView() {
  const [kind, setKind] = useState<ScopeKind>(() => readScopeKind());
  const [facts, setFacts] = useState<PictureFacts | null>(null);
  const [empty, setEmpty] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const kindRef = useRef(kind);
  kindRef.current = kind;
  const wakeRef = useRef<() => void>(() => {});

  useEffect(() => {
    const refresh = new ScopeRefresh();
    const projects = new WeakMap<object, number>();
    let projectCount = 0;
    let cancelFrame: (() => void) | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let shownEmpty = true;

    const take = (w: number, h: number, kindNow: ScopeKind) => {
      const c = canvas.current;
      const ctx = c?.getContext("2d", { willReadFrequently: false });
      const project = useEditor.getState().project;
      if (!c || !ctx || !project) return;
      if (c.width !== w || c.height !== h) {
        c.width = w;
        c.height = h;
      }
      const started = performance.now();
      const size = scopePictureSize(project.settings.width, project.settings.height);
      const rgba = readViewerSmall(size.width, size.height);
      clearScope(ctx, w, h);
      if (!rgba) {
        // No picture yet: look again on the next check.
        refresh.invalidate();
        if (!shownEmpty) setEmpty((shownEmpty = true));
        return;
      }
      let hist: RgbHistogram | null = null;
      if (kindNow === "histogram") {
        hist = rgbHistogram(rgba);
        drawHistogram(ctx, hist, w, h);
      } else {
        drawPlot(ctx, kindNow, rgba, size.width, size.height, w, h);
      }
      const f = pictureFacts(rgba);
      setFacts((old) =>
        old && Math.round(old.crushed) === Math.round(f.crushed) && Math.round(old.clipped) === Math.round(f.clipped) ? old : f,
      );
      if (shownEmpty) setEmpty((shownEmpty = false));
      hist ??= rgbHistogram(rgba);
      publish({
        kind: kindNow,
        picture: size,
        canvas: { width: w, height: h },
        histogram: { r: asList(hist.r), g: asList(hist.g), b: asList(hist.b), luma: asList(hist.luma) },
        facts: f,
        ms: performance.now() - started,
      });
    };

    const wake = () => {
      cancelFrame ??= requestEditorFrame(frame);
    };
    const frame = (now: number) => {
      cancelFrame = null;
      const el = box.current;
      const s = useEditor.getState();
      if (!el || !s.project) return;
      const w = Math.max(MIN_W, Math.floor(el.clientWidth));
      const h = Math.max(MIN_H, Math.floor(el.clientHeight));
      let id = projects.get(s.project);
      if (id === undefined) projects.set(s.project, (id = ++projectCount));
      const kindNow = kindRef.current;
      const key = `${id}|${s.playing}|${s.playhead}|${w}x${h}|${kindNow}|${viewerPictureCount()}`;
      if (refresh.due(now, key, s.playing)) {
        timer = setTimeout(() => {
          timer = null;
          try {
            take(w, h, kindNow);
          } finally {
            refresh.done();
            wake();
          }
        }, SCOPE_SETTLE_MS);
      }
      if (!refresh.resting(key, s.playing)) wake();
    };
    const offs = [useEditor.subscribe(wake), onViewerPicture(wake)];
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(wake) : null;
    if (box.current) resize?.observe(box.current);
    wakeRef.current = wake;
    wake();
    return () => {
      cancelFrame?.();
      offs.forEach((off) => off());
      resize?.disconnect();
      wakeRef.current = () => {};
      if (timer) clearTimeout(timer);
    };
  }, []);

  const choose = (k: ScopeKind) => {
    setKind(k);
    saveScopeKind(k);
  };
  // The frame reads the kind from the ref, set on render: look again once it is.
  useEffect(() => wakeRef.current(), [kind]);

  return (
    <div className="scopes-panel">
      <div className="scopes-panel__bar">
        <Segmented
          size="s"
          ariaLabel="Scope"
          value={kind}
          options={(Object.keys(SCOPE_LABELS) as ScopeKind[]).map((k) => ({ value: k, label: SCOPE_LABELS[k] }))}
          onChange={choose}
        />
      </div>
      <div className="scopes-panel__stage" ref={box}>
        <canvas
          ref={canvas}
          className="scopes-panel__canvas"
          data-testid="scope-canvas"
          aria-label={`${SCOPE_LABELS[kind]} scope`}
          role="img"
        />
        {empty && <p className="scopes-panel__empty">{NO_PICTURE}</p>}
      </div>
      {facts && !empty && (
        <div className="scopes-panel__facts">
          <span className={facts.crushed > FACT_WARNING_PERCENT ? "is-warning" : undefined} {...tooltipProps("Pixels at pure black")}>
            {"Crushed " + percent(facts.crushed)}
          </span>
          <span className={facts.clipped > FACT_WARNING_PERCENT ? "is-warning" : undefined} {...tooltipProps("Pixels at pure white")}>
            {"Clipped " + percent(facts.clipped)}
          </span>
        </div>
      )}
    </div>
  );
}

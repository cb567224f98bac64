// A measuring probe for automated runs: errors, long tasks, input latency, frame
// times and media elements, published as `__fennlowPerf`. Installed by the test
// hooks only (testing/hooks.ts).
import { last_path_part } from "@fennlow/engine";
import { useScreen } from "../kit/screen";

declare global {
  interface Window {
    __fennlowPerf?: unknown;
  }
}

/** What the editor adds once it exists: its state, and the drift of the playing clip in ms. */
export const probeHooks: {
  editor?: () => Record<string, unknown>;
  drift?: () => number | null;
} = {};

const MAX_ERRORS = 500;
const MAX_LATENCIES = 2000;
const TEXT_LIMIT = 500;

interface Stamped {
  t: number;
}

/** The p-th percentile of sorted values: the one at ceil(p/100 · n) − 1, kept within the list. */
export function percentile(sorted: readonly number[], p: number): number {
  if (sorted.length === 0) return 0;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

/** A media element's file name from its address; media server addresses carry the path in base64url. */
export function mediaFileName(src: string): string {
  const clean = src.split(/[?#]/)[0];
  const last = decodeURIComponent(clean.slice(clean.lastIndexOf("/") + 1));
  if (/^https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?\//.test(clean) && /^[A-Za-z0-9_-]+$/.test(last)) {
    try {
      const binary = atob(last.replace(/-/g, "+").replace(/_/g, "/"));
      const path = new TextDecoder("utf-8", { fatal: true }).decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
      return last_path_part(path);
    } catch {
      return last;
    }
  }
  return last;
}

const cut = (text: string) => (text.length > TEXT_LIMIT ? text.slice(0, TEXT_LIMIT) : text);
const describe = (value: unknown) =>
  value instanceof Error ? `${value.name}: ${value.message}` : typeof value === "string" ? value : JSON.stringify(value);

function keepLast<T>(list: T[], item: T, max: number) {
  list.push(item);
  if (list.length > max) list.splice(0, list.length - max);
}

export function installDiagnosticsProbe(): void {
  if (typeof window === "undefined") return;

  const errors: (Stamped & { text: string })[] = [];
  const latencies: (Stamped & { kind: string; ms: number })[] = [];
  const media = new Set<HTMLMediaElement>();
  let longTaskCount = 0;
  let longTaskMs = 0;
  let seeksWhilePlaying = 0;

  const noteError = (text: string) => keepLast(errors, { t: performance.now(), text: cut(text) }, MAX_ERRORS);
  window.addEventListener("error", (e) => noteError(e.message || describe(e.error)));
  window.addEventListener("unhandledrejection", (e) => noteError(`Unhandled: ${describe(e.reason)}`));
  const consoleError = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    noteError(args.map(describe).join(" "));
    consoleError(...args);
  };

  const longTasksSupported =
    typeof PerformanceObserver !== "undefined" && (PerformanceObserver.supportedEntryTypes ?? []).includes("longtask");
  if (longTasksSupported) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        longTaskCount += 1;
        longTaskMs += entry.duration;
      }
    }).observe({ type: "longtask", buffered: true });
  }

  const measure = (kind: string) => () => {
    const start = performance.now();
    requestAnimationFrame(() => setTimeout(() => keepLast(latencies, { t: start, kind, ms: performance.now() - start }, MAX_LATENCIES), 0));
  };
  window.addEventListener("pointerdown", measure("pointer"), true);
  window.addEventListener("keydown", measure("key"), true);

  const noteMedia = (e: Event) => {
    if (e.target instanceof HTMLMediaElement) media.add(e.target);
  };
  document.addEventListener("play", noteMedia, true);
  document.addEventListener("loadstart", noteMedia, true);
  document.addEventListener(
    "seeking",
    (e) => {
      if (e.target instanceof HTMLMediaElement && probeHooks.editor?.().playing === true) seeksWhilePlaying += 1;
    },
    true,
  );

  let frames: number[] = [];
  let drift: number[] = [];
  let recording = false;
  let startedRecording = 0;
  let lastFrame = 0;
  let driftTimer: ReturnType<typeof setInterval> | undefined;
  let longAtStart = { count: 0, ms: 0 };
  const frame = (now: number) => {
    if (!recording) return;
    if (lastFrame) frames.push(now - lastFrame);
    lastFrame = now;
    requestAnimationFrame(frame);
  };

  const state = () => ({
    screen: useScreen.getState().screen,
    workspace: null,
    path: null,
    dirty: false,
    playing: false,
    playhead: 0,
    selection: [],
    tool: null,
    zoom: null,
    browserAsset: null,
    dockTool: null,
    canUndo: false,
    canRedo: false,
    project: null,
    ...(probeHooks.editor?.() ?? {}),
  });

  window.__fennlowPerf = {
    startedAt: performance.timeOrigin,
    get now() {
      return performance.now();
    },
    paint: performance.getEntriesByType("paint").map((p) => ({ name: p.name, ms: p.startTime })),
    start() {
      frames = [];
      drift = [];
      recording = true;
      lastFrame = 0;
      startedRecording = performance.now();
      longAtStart = { count: longTaskCount, ms: longTaskMs };
      requestAnimationFrame(frame);
      clearInterval(driftTimer);
      driftTimer = setInterval(() => {
        const d = probeHooks.drift?.();
        if (typeof d === "number" && Number.isFinite(d)) drift.push(Math.abs(d));
      }, 100);
      return { longTasks: longTaskCount, longTaskMs };
    },
    stop() {
      recording = false;
      clearInterval(driftTimer);
      const ms = performance.now() - startedRecording;
      const sorted = [...frames].sort((a, b) => a - b);
      const fpsOf = (frameMs: number) => (frameMs > 0 ? 1000 / frameMs : 0);
      return {
        frames: frames.length,
        ms,
        fps: ms > 0 ? (frames.length * 1000) / ms : 0,
        p5Fps: fpsOf(percentile(sorted, 95)),
        p1Fps: fpsOf(percentile(sorted, 99)),
        worstFrameMs: sorted.length ? sorted[sorted.length - 1] : 0,
        framesOver50ms: frames.filter((f) => f > 50).length,
        driftSamples: drift.length,
        driftMeanMs: drift.length ? drift.reduce((a, b) => a + b, 0) / drift.length : 0,
        driftMaxMs: drift.length ? Math.max(...drift) : 0,
        seeksWhilePlaying,
        longTasks: longTaskCount - longAtStart.count,
        longTaskMs: longTaskMs - longAtStart.ms,
        longTasksSupported,
      };
    },
    env() {
      let gl = "none";
      try {
        const ctx = document.createElement("canvas").getContext("webgl2") ?? document.createElement("canvas").getContext("webgl");
        if (ctx) {
          const info = ctx.getExtension("WEBGL_debug_renderer_info");
          gl = String(ctx.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : ctx.RENDERER));
        }
      } catch {
        gl = "error";
      }
      const probe = document.createElement("video");
      const can = (type: string) => probe.canPlayType(type) || "no";
      return {
        ua: navigator.userAgent,
        gl,
        h264: can('video/mp4; codecs="avc1.640028"'),
        hevc: can('video/mp4; codecs="hvc1.1.6.L120.90"'),
        media: [...media].map((m) => ({
          file: mediaFileName(m.currentSrc || m.src),
          readyState: m.readyState,
          error: m.error?.code ?? null,
          paused: m.paused,
          width: m instanceof HTMLVideoElement ? m.videoWidth : 0,
          currentTime: Math.round(m.currentTime * 100) / 100,
        })),
      };
    },
    latencies: (since = 0) => latencies.filter((l) => l.t >= since),
    errors: (since = 0) => errors.filter((e) => e.t >= since),
    longTasks: () => ({ count: longTaskCount, ms: longTaskMs, supported: longTasksSupported }),
    state,
  };
}

// The viewer panel: the project drawn at the playhead, with the safe-area and grid overlays and
// full screen on a double click. The drawing, playback and automatic optimised copies live in
// the preview package; this view only wires them up.
import { useEffect, useRef, useState } from "react";
import type { Asset } from "@fennlow/engine";
import {
  AutoProxies,
  NO_PREVIEW,
  isHeavy,
  playedPath,
  autoCopies,
  Viewer,
  copyKey,
  currentProxy,
  fontManager,
  onViewerPicture,
} from "@fennlow/preview";
import { backend } from "../backend/backend";
import { probeHooks } from "../diagnostics/probe";
import { autoProxiesOff, exposeViewer } from "../testing/hooks";
import { toast } from "../kit/toast";
import { setThumbnailSource } from "../project/thumbnail";
import { requestEditorFrame } from "./frames";
import { makeOptimisedCopy } from "../project/optimise";
import { endProxyTask } from "../kit/tasks";
import { applyEdit, currentProject, useEditor } from "../project/session";
import { clock, startingStore, togglePlay } from "./playback";
import { toggleFullscreen } from "./fullscreen";
import { frameRect } from "./rules";
import { onShaderLoaded, pageShaders } from "./gl_shaders";
import "./viewer.css";
import { isolate } from "../kit/bidi";

const PLACEHOLDER_MS = 4_000;

let proxies: AutoProxies | null = null;
const warned = new Set<string>();

function autoProxies(): AutoProxies {
  proxies ??= new AutoProxies({
    makeProxy: (id, path) => backend.makeProxy(id, path),
    onProgress: (handler) => backend.onProxyProgress(handler),
    playing: () => useEditor.getState().playing,
    project: () => currentProject(),
    off: () => !!import.meta.env.FENNLOW_TEST_HOOKS && autoProxiesOff(),
    missing: () => useEditor.getState().missing,
    setProgress: (id, fraction) =>
      useEditor.setState((s) => {
        const next = { ...s.proxying };
        if (fraction === undefined) delete next[id];
        else next[id] = fraction;
        return { proxying: next };
      }),
    ended: endProxyTask,
  });
  return proxies;
}

/**
 * A clip that the web view cannot play gets an optimised copy, once per asset: the media browser's
 * own, which the asset keeps, so that it plays in every later run too.
 */
function onUnplayable(assetId: string): void {
  const s = useEditor.getState();
  const asset = s.project?.assets.find((a) => a.id === assetId);
  if (!asset || asset.kind !== "video" || s.missing.includes(assetId) || currentProxy(asset)) return;
  if (autoCopies.get().paths[copyKey(asset)] || isHeavy(asset) || warned.has(assetId)) return;
  warned.add(assetId);
  toast("Making an optimised copy of " + isolate(asset.name) + " so it plays smoothly.");
  void makeOptimisedCopy(asset);
}

/** The program viewer's picture; the editing screen draws the transport and view switches around it. */
export function ViewerPanel() {
  const project = useEditor((s) => s.project);
  const safeArea = useEditor((s) => s.safeArea);
  const grid = useEditor((s) => s.grid);
  const assets = project?.assets;
  const tracks = project?.tracks;
  const stage = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const viewer = useRef<Viewer | null>(null);
  const displayWidth = useRef(0);
  const [failed, setFailed] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(true);
  const [starting, setStarting] = useState(false);
  const [rect, setRect] = useState({ width: 0, height: 0 });
  const pw = project?.settings.width ?? 16;
  const ph = project?.settings.height ?? 9;

  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    let stop: (() => void) | null = null;
    // The viewer starts after the editor's first frame is on screen: its drawing context and first
    // picture take the page's thread for a while (longest in the desktop window's web view), and
    // the placeholder shows meanwhile.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const raf = requestAnimationFrame(() => {
      timer = setTimeout(() => (stop = start(c)), 0);
    });
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(timer);
      stop?.();
    };
  }, []);

  const start = (c: HTMLCanvasElement): (() => void) | null => {
    let v: Viewer;
    try {
      v = new Viewer(c, {
        get: () => useEditor.getState(),
        subscribe: (listener) => useEditor.subscribe(listener),
        clock,
        urlOf: (path) => backend.fileSrc(path),
        decode: (path, rate, start, duration) => backend.decodePcm(path, rate, { start, duration, channels: 2, planar: true }),
        readLut: (path) => backend.readLut(path),
        say: (text) => toast(text, { tone: "error" }),
        unplayable: onUnplayable,
        glShaders: pageShaders.get,
        requestFrame: requestEditorFrame,
      });
    } catch (error) {
      void error;
      setFailed(NO_PREVIEW);
      return null;
    }
    viewer.current = v;
    if (displayWidth.current > 0) v.setDisplayWidth(displayWidth.current);
    setThumbnailSource(c);
    const offReady = v.ready.subscribe((s) => s.ready && setPreparing(false));
    const timer = setTimeout(() => setPreparing(false), PLACEHOLDER_MS);
    const offStarting = startingStore.subscribe((s) => setStarting(s.starting));
    const offCopies = autoCopies.subscribe(() => v.redraw());
    const offShaders = onShaderLoaded(() => v.redraw());
    probeHooks.drift = () => {
      const d = v.pool.stats.drift;
      return d.count ? (d.total / d.count) * 1000 : null;
    };
    if (import.meta.env.FENNLOW_TEST_HOOKS)
      exposeViewer({ viewer: v, clock, playedPath, store: useEditor, applyEdit, autoCopies, onPicture: onViewerPicture });
    return () => {
      clearTimeout(timer);
      offReady();
      offStarting();
      offCopies();
      offShaders();
      probeHooks.drift = undefined;
      setThumbnailSource(null);
      v.dispose();
      viewer.current = null;
    };
  };

  // Heavy clips get their copies when the viewer appears and whenever the media change; the
  // titles' fonts load on demand (the viewer redraws when the page's fonts finish loading).
  useEffect(() => {
    const p = currentProject();
    if (!p) return;
    autoProxies().scan(p);
    void fontManager()
      .ensureForProject(p)
      .catch(() => undefined);
  }, [assets, tracks]);

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const fit = () => {
      const r = frameRect(el.clientWidth, el.clientHeight, pw, ph);
      setRect(r);
      displayWidth.current = r.width;
      viewer.current?.setDisplayWidth(r.width);
    };
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(el);
    return () => ro.disconnect();
  }, [pw, ph]);

  if (!project) return null;
  return (
    <section className="viewer" aria-label="Viewer">
      <div className="viewer__stage" ref={stage} onDoubleClick={toggleFullscreen}>
        {failed ? (
          <p className="viewer__message">{failed}</p>
        ) : (
          <div className="viewer__frame" style={{ width: rect.width, height: rect.height }}>
            <canvas ref={canvas} className="viewer__canvas" data-testid="viewer-canvas" onClick={togglePlay} />
            {safeArea && <div className="viewer__safe" aria-hidden="true" />}
            {grid && <div className="viewer__grid" aria-hidden="true" />}
            {preparing && <div className="viewer__placeholder">Preparing preview</div>}
            {starting && (
              <div className="viewer__starting" aria-live="polite">
                Starting
              </div>
            )}
          </div>
        )}
      </div>
    </section>
  );
}

/** The played path of an asset (for panels that show which copy plays). */
export const assetPlayedPath = (asset: Asset) => playedPath(asset);

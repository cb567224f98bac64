// The viewer with its chrome: in the full workspace a header with the source and program switch
// and the view toggles; below it the transport with the timecode field.
import { useEffect, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { project_duration, snap_to_frame, type Asset } from "@fennlow/engine";
import { autoCopies, editLead, elementLead, FrameCache, playedPath, singlePicture, stillFromFrames } from "@fennlow/preview";
import { backend } from "../../backend/backend";
import { mediaCache, useMediaCache } from "../../project/media_cache";

import { IconButton } from "../../kit/Button";
import { DropdownMenu, type MenuItem } from "../../kit/Menu";
import { Segmented } from "../../kit/controls";
import { actionKeyLabel, runAction } from "../actions/registry";
import { ViewerSlot } from "../panels/ViewerSlot";
import { LumaScope } from "../scopes/LumaScope";
import { markSource, placeSource, useSource } from "../source";
import { useEditor } from "../store";
import { seek } from "../../viewer/playback";
import { timecodeTarget, timecodeText as timecode } from "../../viewer/rules";
import { usePlayhead } from "../playhead";
import { toggleFullscreen } from "../../viewer/fullscreen";

/** The playhead snapped to frames, following playback frame by frame; typed times and "+10" move it. */
function TimecodeField() {
  const project = useEditor((s) => s.project);
  const full = useEditor((s) => s.workspace === "dadurid");
  const rate = project?.settings.fps ?? { num: 30, den: 1 };
  const playhead = usePlayhead((t) => snap_to_frame(t, rate));
  const [text, setText] = useState<string | null>(null);
  if (!project) return null;
  const duration = project_duration(project);
  if (!full) {
    return (
      <span className="timecode is-easy" aria-label="Time">
        {timecode(playhead, rate, false)} <span className="timecode__total">/ {timecode(duration, rate, false)}</span>
      </span>
    );
  }
  return (
    <span className="timecode">
      <input
        className="timecode__field fen-num"
        aria-label="Timecode"
        data-tooltip="Type a time, or +10 to move ten frames"
        value={text ?? timecode(playhead, rate)}
        onFocus={(e) => {
          setText(timecode(playhead, rate));
          e.currentTarget.select();
        }}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => setText(null)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            const t = timecodeTarget(e.currentTarget.value, playhead, rate);
            if (t !== null) seek(t);
            e.currentTarget.blur();
          } else if (e.key === "Escape") e.currentTarget.blur();
        }}
      />
      <span className="timecode__total fen-num">/ {timecode(duration, rate)}</span>
    </span>
  );
}

function Transport() {
  const full = useEditor((s) => s.workspace === "dadurid");
  const playing = useEditor((s) => s.playing);
  const safe = useEditor((s) => s.safeArea);
  const k = actionKeyLabel;
  const play = (
    <IconButton
      icon={playing ? "pause" : "play"}
      label={playing ? "Pause (Space)" : "Play (Space)"}
      kbd={k("play.toggle")}
      className="transport__play"
      size={full ? 18 : 22}
      onClick={() => runAction("play.toggle")}
    />
  );
  return (
    <div className="transport" role="toolbar" aria-label="Transport">
      <TimecodeField />
      <div className="transport__buttons">
        {full && <IconButton icon="skip-back" label="Go to start" kbd={k("play.start")} onClick={() => runAction("play.start")} />}
        {full && <IconButton icon="rewind" label="Play backwards" kbd={k("play.back")} onClick={() => runAction("play.back")} />}
        <IconButton icon="frame-back" label="Back one frame" kbd={k("play.frameBack")} onClick={() => runAction("play.frameBack")} />
        {play}
        <IconButton
          icon="frame-forward"
          label="Forward one frame"
          kbd={k("play.frameForward")}
          onClick={() => runAction("play.frameForward")}
        />
        {full && <IconButton icon="fast-forward" label="Play forwards" kbd={k("play.forward")} onClick={() => runAction("play.forward")} />}
        {full && <IconButton icon="skip-forward" label="Go to end" kbd={k("play.end")} onClick={() => runAction("play.end")} />}
      </div>
      <div className="transport__end">
        {full ? (
          <>
            <IconButton icon="mark-in" label="Mark in" kbd={k("mark.in")} onClick={() => runAction("mark.in")} />
            <IconButton icon="mark-out" label="Mark out" kbd={k("mark.out")} onClick={() => runAction("mark.out")} />
            <IconButton icon="marker" label="Add marker" kbd={k("mark.marker")} onClick={() => runAction("mark.marker")} />
          </>
        ) : (
          <>
            <IconButton icon="safe-area" label="Safe areas" active={safe} onClick={() => runAction("view.safe")} />
            <IconButton icon="fullscreen" label="Full screen" onClick={toggleFullscreen} />
          </>
        )}
      </div>
    </div>
  );
}

function ViewerHeader() {
  const monitor = useEditor((s) => s.monitor);
  const quality = useEditor((s) => s.quality);
  const safe = useEditor((s) => s.safeArea);
  const grid = useEditor((s) => s.grid);
  const scopes = useEditor((s) => s.scopes);
  const qualityItems = (): MenuItem[] =>
    (["Full", "Half", "Quarter"] as const).map((q) => ({
      label: `${q} quality`,
      checked: quality === q.toLowerCase(),
      onSelect: () => runAction(`view.quality${q}`),
    }));
  return (
    <div className="viewer-head" role="toolbar" aria-label="Viewer">
      <Segmented
        size="s"
        ariaLabel="Monitor"
        value={monitor}
        options={[
          { value: "source" as const, label: "Source", kbd: actionKeyLabel("view.source") },
          { value: "program" as const, label: "Program", kbd: actionKeyLabel("view.program") },
        ]}
        onChange={(m) => runAction(m === "source" ? "view.source" : "view.program")}
      />
      <span className="viewer-head__spacer" />
      <DropdownMenu
        align="end"
        items={qualityItems}
        trigger={(open, toggle) => <IconButton icon="quality" label="Preview quality" active={open} onClick={toggle} />}
      />
      <IconButton icon="safe-area" label="Safe areas" active={safe} onClick={() => runAction("view.safe")} />
      <IconButton icon="grid" label="Thirds grid" active={grid} onClick={() => runAction("view.grid")} />
      <IconButton
        icon="scopes"
        label="Scopes"
        active={scopes}
        kbd={actionKeyLabel("view.scopes")}
        onClick={() => runAction("view.scopes")}
      />
      <IconButton icon="fullscreen" label="Full screen" onClick={toggleFullscreen} />
    </div>
  );
}

function SourceMonitor() {
  const assetId = useEditor((s) => s.browserAsset);
  const asset = useEditor((s) => s.project?.assets.find((a) => a.id === assetId));
  const rate = useEditor((s) => s.project?.settings.fps ?? { num: 30, den: 1 });
  const time = useSource((s) => s.time);
  const [playing, setPlaying] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => setPlaying(false), [assetId]);
  const path = useSourcePath(asset);
  const edit = useEditLead(path);
  if (!asset)
    return (
      <div className="source-monitor is-empty">
        <p>Pick a clip in the browser to see it here.</p>
      </div>
    );
  const duration = asset.duration;
  const setTime = (t: number) => useSource.setState({ time: t });
  const scrub = (e: React.PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const t = Math.min(duration, Math.max(0, ((e.clientX - box.left) / box.width) * duration));
    setTime(t);
    if (video.current && edit !== undefined) video.current.currentTime = t + elementLead(asset, path, edit);
  };
  const k = actionKeyLabel;
  return (
    <div className="source-monitor">
      <div className="source-monitor__picture">
        <SourcePicture asset={asset} path={path} edit={edit} video={video} onTime={setTime} />
        <span className="source-monitor__badge">Source: {asset.name}</span>
      </div>
      <div
        className="source-monitor__scrub"
        role="slider"
        aria-label="Source time"
        aria-valuemin={0}
        aria-valuemax={duration}
        aria-valuenow={time}
        tabIndex={0}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          scrub(e);
        }}
        onPointerMove={(e) => e.buttons === 1 && scrub(e)}
      >
        <span style={{ width: `${duration > 0 ? (time / duration) * 100 : 0}%` }} />
      </div>
      <div className="transport" role="toolbar" aria-label="Source transport">
        <span className="timecode fen-num">{timecode(time, rate)}</span>
        <IconButton icon="mark-in" label="Mark in" kbd={k("mark.in")} onClick={() => markSource("in")} />
        <IconButton icon="mark-out" label="Mark out" kbd={k("mark.out")} onClick={() => markSource("out")} />
        <IconButton
          icon={playing ? "pause" : "play"}
          label={playing ? "Pause" : "Play"}
          onClick={() => {
            const v = video.current;
            if (!v) return;
            if (v.paused)
              void v.play().then(
                () => setPlaying(true),
                () => setPlaying(false),
              );
            else {
              v.pause();
              setPlaying(false);
            }
          }}
        />
        <IconButton icon="add" label="Insert" kbd={k("tl.insert")} onClick={() => placeSource("insert")} />
        <IconButton icon="arrow-right" label="Add to end" kbd={k("tl.append")} onClick={() => placeSource("append")} />
      </div>
    </div>
  );
}

/**
 * The file the source viewer plays, as the program viewer does: an automatic copy made this run
 * (of a file the web view cannot play, say), else the asset's optimised copy, else its file.
 */
function useSourcePath(asset: Asset | undefined): string {
  return useSyncExternalStore(autoCopies.subscribe, () => (asset ? playedPath(asset) : ""));
}

/** The `editLead` of the file at `path` ("" for none), undefined while it is read. */
function useEditLead(path: string): number | undefined {
  const [, known] = useReducer((n: number) => n + 1, 0);
  return path ? editLead(backend.fileSrc(path), path, known) : 0;
}

function SourcePicture({
  asset,
  path,
  edit,
  video,
  onTime,
}: {
  asset: Asset;
  path: string;
  edit: number | undefined;
  video: React.RefObject<HTMLVideoElement | null>;
  onTime(t: number): void;
}) {
  const src = backend.fileSrc(path);
  const lead = elementLead(asset, path, edit ?? 0);
  // An element that counts from a picture before the first one shown opens on that first one.
  useEffect(() => {
    const v = video.current;
    if (!v || edit === undefined || lead <= 0) return;
    const place = () => {
      if (v.paused) v.currentTime = useSource.getState().time + lead;
    };
    if (v.readyState >= 1) place();
    else v.addEventListener("loadedmetadata", place, { once: true });
    return () => v.removeEventListener("loadedmetadata", place);
  }, [src, edit, lead, video]);
  if (asset.kind === "image") return <img src={src} alt={asset.name} crossOrigin="anonymous" />;
  if (asset.kind === "audio") return <div className="source-monitor__sound" aria-hidden />;
  // An element of its own for each file, so that no other file's picture stays in it; the
  // element's times are the source's moved by where its engine puts the first picture.
  return (
    <>
      <video
        key={src}
        ref={video}
        src={src}
        crossOrigin="anonymous"
        onTimeUpdate={(e) => edit !== undefined && onTime(Math.max(0, e.currentTarget.currentTime - lead))}
      />
      {stillFromFrames(asset, path) ? (
        <StillPicture key={"still:" + src} url={src} />
      ) : (
        singlePicture(asset) && <PosterPicture asset={asset} />
      )}
    </>
  );
}

/**
 * A file's single picture (a song's cover) drawn from its decoded frame over the element, which
 * some engines never show for a one-frame track; the element still plays the sound.
 */
function StillPicture({ url }: { url: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    let frames: FrameCache | null = null;
    const draw = () => {
      const f = frames?.frame(url, 0);
      const c = canvas.current;
      if (!f || !c) return;
      // At the decoded frame's size, which is at most the preview's, not the file's.
      c.width = f.bitmap.width;
      c.height = f.bitmap.height;
      c.getContext("2d")?.drawImage(f.bitmap, 0, 0);
    };
    frames = new FrameCache(draw);
    draw();
    return () => frames?.dispose();
  }, [url]);
  return <canvas ref={canvas} className="source-monitor__still" aria-hidden />;
}

/**
 * A single picture that no decoded frame draws (one the web view cannot decode, before its copy is
 * made): its poster over the element, as the media browser shows it.
 */
function PosterPicture({ asset }: { asset: Asset }) {
  const url = useMediaCache(() => mediaCache.posterOf(asset));
  useEffect(() => mediaCache.requestPoster(asset), [asset]);
  return url ? <img className="source-monitor__still" src={url} alt="" crossOrigin="anonymous" aria-hidden /> : null;
}

export function ViewerArea() {
  const full = useEditor((s) => s.workspace === "dadurid");
  const source = useEditor((s) => full && s.monitor === "source");
  const scopes = useEditor((s) => s.scopes);
  return (
    <section className="viewer-area" aria-label="Viewer area">
      {full && <ViewerHeader />}
      {source ? <SourceMonitor /> : <ViewerSlot />}
      {full && !source && scopes && <LumaScope />}
      {!source && <Transport />}
    </section>
  );
}

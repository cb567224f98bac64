// What the import flows lay over the editing screen: the drag ghost that follows a media drag,
// the sheet that finds a missing file again, and the sheet that imports a file from a link.
import { useEffect, useRef, useState } from "react";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { Button } from "../../kit/Button";
import { Icon } from "../../kit/Icon";
import { Sheet } from "../../kit/Sheet";
import { importPaths } from "../../project/importing";
import { findMissingFile } from "../missing";
import { useEditor } from "../store";
import { useMediaDrag } from "./drag";
import { closeLinkSheet, closeRelink, useImportSheets } from "./sheets";
import "./browser.css";
import { Name, Sentence } from "../../kit/bidi";

export function ImportOverlays() {
  const relink = useImportSheets((s) => s.relink);
  const link = useImportSheets((s) => s.link);
  return (
    <>
      <DragGhost />
      {relink !== null && <RelinkSheet assetId={relink} />}
      {link && <LinkSheet />}
    </>
  );
}

function DragGhost() {
  const drag = useMediaDrag((s) => s.drag);
  if (!drag) return null;
  return (
    <div className="media-ghost" style={{ transform: `translate(${drag.x + 12}px, ${drag.y + 12}px)` }} aria-hidden>
      <span className="media-ghost__thumb">
        {drag.thumb ? <img src={drag.thumb} alt="" crossOrigin="anonymous" /> : <Icon name={drag.icon ?? "film"} size={18} />}
      </span>
      <span className="media-ghost__text">
        <span className="media-ghost__label">{drag.label}</span>
        {drag.hint && (
          <span className="media-ghost__hint">
            <Sentence text={drag.hint} />
          </span>
        )}
      </span>
    </div>
  );
}

function RelinkSheet({ assetId }: { assetId: string }) {
  const asset = useEditor((s) => s.project?.assets.find((a) => a.id === assetId));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!asset) return null;
  const find = async () => {
    setBusy(true);
    setError(null);
    try {
      if (await findMissingFile(assetId)) closeRelink();
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Sheet onClose={busy ? undefined : closeRelink} label="Find missing file">
      <h2 className="sheet-title">
        Fennlow can't find <Name>{asset.name}</Name>.
      </h2>
      <p className="sheet-text">It may have moved or been renamed. Show Fennlow where it is now and your edits stay as they are.</p>
      {error && (
        <p className="sheet-error" role="alert">
          {error}
        </p>
      )}
      <div className="sheet-actions">
        <Button variant="ghost" onClick={closeRelink} disabled={busy}>
          Not now
        </Button>
        <Button variant="primary" onClick={() => void find()} disabled={busy}>
          {busy ? "Checking the file" : "Find it"}
        </Button>
      </div>
    </Sheet>
  );
}

/** Megabytes with one decimal below 10 MB, none from there. */
export function megabytes(bytes: number): string {
  const mb = bytes / 1_000_000;
  return `${bytes < 10_000_000 ? mb.toFixed(1) : mb.toFixed(0)} MB`;
}

/** The progress line of a link download. */
export function progressText(progress: { done: number; total: number } | null): string {
  if (!progress) return "Starting";
  if (!(progress.total > 0)) return megabytes(progress.done);
  return `${megabytes(progress.done)} of ${megabytes(progress.total)}`;
}

function LinkSheet() {
  const [url, setUrl] = useState("");
  const [running, setRunning] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const stopRef = useRef<(() => void) | null>(null);
  useEffect(() => () => stopRef.current?.(), []);

  const start = async () => {
    const address = url.trim();
    if (address === "" || running) return;
    const id = `link-${Date.now().toString(36)}`;
    setRunning(id);
    setProgress(null);
    setError(null);
    stopRef.current = await backend
      .onTransfer((e) => {
        if (e.id === id) setProgress({ done: e.done, total: e.total });
      })
      .catch(() => () => {});
    try {
      const path = await backend.linkDownload(id, address);
      await importPaths([path]);
      closeLinkSheet();
    } catch (e) {
      const text = errorMessage(e);
      if (!/cancel/i.test(text)) setError(text);
    } finally {
      stopRef.current?.();
      stopRef.current = null;
      setRunning(null);
    }
  };

  const percent = progress && progress.total > 0 ? Math.min(100, (progress.done / progress.total) * 100) : 0;
  return (
    <Sheet onClose={running ? undefined : closeLinkSheet} label="Import from a link" width={480}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void start();
        }}
      >
        <h2 className="sheet-title">Import from a link</h2>
        <p className="sheet-text">
          Paste a direct link to a video, sound or picture file, from a website, Dropbox or Google Drive. Use files you have the rights to.
        </p>
        <input
          className="fen-input link-sheet__url"
          type="url"
          required
          autoFocus
          aria-label="Link"
          placeholder="https://"
          value={url}
          disabled={running !== null}
          onChange={(e) => setUrl(e.currentTarget.value)}
          onKeyDown={(e) => e.stopPropagation()}
        />
        {running && (
          <div className="link-sheet__progress">
            <span className="link-sheet__spinner" role="status" aria-label="Downloading" />
            <span className="link-sheet__line">{progressText(progress)}</span>
            <span className="link-sheet__bar" role="progressbar" aria-valuenow={Math.round(percent)}>
              <span style={{ width: `${percent}%` }} />
            </span>
          </div>
        )}
        {error && (
          <p className="sheet-error" role="alert">
            {error}
          </p>
        )}
        <div className="sheet-actions">
          {running ? (
            <>
              <Button variant="ghost" onClick={() => void backend.cancelJob(`download:${running}`).catch(() => false)}>
                Stop
              </Button>
              <Button variant="primary" disabled>
                Importing
              </Button>
            </>
          ) : (
            <Button variant="primary" type="submit" disabled={url.trim() === ""}>
              Import
            </Button>
          )}
        </div>
      </form>
    </Sheet>
  );
}

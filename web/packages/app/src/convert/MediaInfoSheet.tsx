// "Media info": everything known about one file, mounted once at the page's root.
import type { MediaInfo } from "@fennlow/engine";
import { useEffect, useState } from "react";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { Sheet } from "../kit/Sheet";
import { toast } from "../kit/toast";
import { lastComponent, previewPicture } from "./converterStore";
import { loadMediaInfo } from "./media_info";
import { closeMediaInfoSheet, mediaInfoSheetStore } from "./mediaInfoSheetStore";
import { type Row, audioRows, detailRows, detailsText, fileRows, headerBadges, headerLine, subtitleRows, videoRows } from "./mediaInfoText";
import "./convert.css";

function Card({ title, rows }: { title: string; rows: readonly Row[] }) {
  return (
    <section className="media-info__card" aria-label={title}>
      <h3>{title}</h3>
      <dl>
        {rows.map(([label, value], i) => (
          <div key={i} style={{ display: "contents" }}>
            <dt>{label}</dt>
            <dd>{label === "Pixel format" ? <code>{value}</code> : value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function Loaded({ info, preview }: { info: MediaInfo; preview?: string }) {
  const numbered = (word: string, i: number, n: number) => (n > 1 ? word + " " + (i + 1) : word);
  const details = detailRows(info);
  return (
    <>
      <header className="media-info__head">
        <span className="media-info__preview">
          {preview ? <img src={preview} alt="" /> : <Icon name={info.kind === "audio" ? "waveform" : "film"} size={28} />}
        </span>
        <div>
          <h2>{info.name}</h2>
          <p>{headerLine(info)}</p>
          <div className="media-info__badges">
            {headerBadges(info).map((b) => (
              <span key={b.text} className={`media-info__badge${b.lit ? " is-lit" : ""}`}>
                {b.text}
              </span>
            ))}
          </div>
        </div>
      </header>
      <div className="media-info__cards">
        {info.videos.map((v, i) => (
          <Card key={"v" + i} title={numbered("Picture", i, info.videos.length)} rows={videoRows(v, info, i === 0)} />
        ))}
        {info.audios.map((a, i) => (
          <Card key={"a" + i} title={numbered("Sound", i, info.audios.length)} rows={audioRows(a)} />
        ))}
        <Card title="File" rows={fileRows(info)} />
        {info.subtitles.length > 0 && <Card title="Subtitles" rows={subtitleRows(info)} />}
        {details.length > 0 && <Card title="Details" rows={details} />}
      </div>
    </>
  );
}

function OpenSheet({ path }: { path: string }) {
  const [info, setInfo] = useState<MediaInfo | null>(null);
  const [preview, setPreview] = useState<string | undefined>();
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setInfo(null);
    setError(null);
    setPreview(undefined);
    loadMediaInfo(path).then(
      (loaded) => {
        if (!live) return;
        setInfo(loaded);
        void previewPicture(loaded, 180).then((url) => live && setPreview(url));
      },
      (e) => live && setError(errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [path]);
  const copy = () =>
    navigator.clipboard.writeText(detailsText(info!)).then(
      () => toast("Details copied", { icon: "check", tone: "success" }),
      () => toast("Couldn't copy the details", { tone: "error" }),
    );
  return (
    <Sheet label="Media info" width={760} onClose={closeMediaInfoSheet}>
      <div className="media-info">
        {info ? (
          <Loaded info={info} preview={preview} />
        ) : error ? (
          <>
            <h2>{lastComponent(path)}</h2>
            <p className="convert-error" role="alert">
              {error}
            </p>
          </>
        ) : (
          <div className="media-info__head" aria-busy>
            <span className="media-info__preview" />
            <span className="convert-file__loading" />
          </div>
        )}
        <div className="media-info__actions">
          {info && (
            <Button icon="duplicate" onClick={() => void copy()}>
              Copy details
            </Button>
          )}
          <Button variant="primary" onClick={closeMediaInfoSheet}>
            Done
          </Button>
        </div>
      </div>
    </Sheet>
  );
}

export function MediaInfoSheet() {
  const path = mediaInfoSheetStore((s) => s.path);
  return path ? <OpenSheet key={path} path={path} /> : null;
}

// Media management: every file of the project with its optimised copy, the missing ones to find
// again and the ones no clip uses.
import { useEffect, useMemo, useState } from "react";
import type { Asset } from "@fennlow/engine";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { Button, IconButton } from "../../kit/Button";
import { Icon } from "../../kit/Icon";
import { Segmented } from "../../kit/controls";
import { Sheet } from "../../kit/Sheet";
import { toast } from "../../kit/toast";
import { tooltipProps } from "../../kit/tooltip";
import { findMissingFile } from "../missing";
import { makeOptimisedCopy, removeOptimisedCopy } from "../../project/optimise";
import { closeSheet } from "../sheets";
import { useEditor } from "../store";
import { filterRows, mediaRows, toOptimise, type MediaFilter, type MediaRow } from "./logic";
import "./sheets.css";

const failed = (error: unknown) => toast(errorMessage(error), { tone: "error" });

function Thumb({ asset, missing }: { asset: Asset; missing: boolean }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    if (missing || !asset.hash || asset.kind === "audio") return;
    if (asset.kind === "image") {
      setSrc(backend.fileSrc(asset.path));
      return;
    }
    let live = true;
    backend
      .posterFrame(asset.path, asset.kind, 72)
      .then((path) => live && path && setSrc(backend.fileSrc(path)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [asset.path, asset.kind, asset.hash, missing]);
  return (
    <span className="media-manage__thumb" aria-hidden>
      {src ? (
        <img src={src} alt="" onError={() => setSrc(null)} />
      ) : (
        <Icon name={missing ? "warning" : asset.kind === "audio" ? "music" : asset.kind === "image" ? "image" : "film"} size={16} />
      )}
    </span>
  );
}

function State({ row }: { row: MediaRow }) {
  switch (row.state) {
    case "missing":
      return (
        <Button size="s" icon="relink" onClick={() => void findMissingFile(row.asset.id).catch(failed)}>
          Find file
        </Button>
      );
    case "optimising":
      return (
        <span
          className="media-manage__progress"
          role="progressbar"
          aria-label={"Optimising " + row.asset.name}
          aria-valuenow={Math.round((row.fraction ?? 0) * 100)}
        >
          <span style={{ width: `${Math.round((row.fraction ?? 0) * 100)}%` }} />
        </span>
      );
    case "optimised":
      return (
        <>
          <span {...tooltipProps("Preview uses the optimised copy. Export always uses the original.")}>
            <Icon name="check-circle" size={14} /> Optimised
          </span>
          <IconButton icon="close" label={"Use the original of " + row.asset.name} onClick={() => removeOptimisedCopy(row.asset.id)} />
        </>
      );
    case "optimise":
      return (
        <Button size="s" onClick={() => void makeOptimisedCopy(row.asset)}>
          Optimise
        </Button>
      );
    case "original":
      return <span>Original</span>;
  }
}

export function MediaSheet() {
  const project = useEditor((s) => s.project);
  const missing = useEditor((s) => s.missing);
  const proxying = useEditor((s) => s.proxying);
  const [filter, setFilter] = useState<MediaFilter>("all");
  const rows = useMemo(() => (project ? mediaRows(project, missing, proxying) : []), [project, missing, proxying]);
  if (!project) return null;
  const shown = filterRows(rows, filter);
  const waiting = toOptimise(rows);
  const counts = { all: rows.length, missing: rows.filter((r) => r.missing).length, unused: rows.filter((r) => !r.used).length };
  return (
    <Sheet onClose={closeSheet} label="Media management" width={640}>
      <h2 className="sheet-title">Media management</h2>
      <p className="edit-sheet__lead">Optimised copies play smoothly while you edit. Export always uses the originals.</p>
      <div className="media-manage__bar">
        <Segmented
          ariaLabel="Show"
          value={filter}
          onChange={setFilter}
          options={[
            { value: "all", label: "All " + counts.all },
            { value: "video", label: "Video" },
            { value: "missing", label: "Missing " + counts.missing },
            { value: "unused", label: "Not used " + counts.unused },
          ]}
        />
        <Button
          size="s"
          icon="quality"
          disabled={waiting.length === 0}
          onClick={() => {
            for (const asset of waiting) void makeOptimisedCopy(asset);
          }}
        >
          {waiting.length === 0 ? "All optimised" : "Optimise " + waiting.length}
        </Button>
      </div>
      <ul className="media-manage__list" aria-label="Media files">
        {shown.length === 0 && (
          <li className="media-manage__empty">{filter === "missing" ? "Every file is where Fennlow expects it." : "Nothing here."}</li>
        )}
        {shown.map((row) => (
          <li key={row.asset.id} className="media-manage__row" data-asset={row.asset.id}>
            <Thumb asset={row.asset} missing={row.missing} />
            <span className="media-manage__text">
              <span className="media-manage__name">{row.asset.name}</span>
              <span className="media-manage__details">{row.details}</span>
            </span>
            <span className="media-manage__state">
              <State row={row} />
            </span>
          </li>
        ))}
      </ul>
      <div className="edit-sheet__foot">
        <span className="edit-sheet__foot-note">
          <Button size="s" variant="ghost" icon="folder-open" onClick={() => void backend.revealFolder("cache").catch(failed)}>
            Show cache
          </Button>
        </span>
        <Button variant="primary" onClick={closeSheet}>
          Done
        </Button>
      </div>
    </Sheet>
  );
}

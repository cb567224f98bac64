import { useState } from "react";
import { backend } from "../backend/backend";
import { errorMessage } from "../backend/errors";
import type { RecentProject } from "../backend/types";
import { Icon } from "../kit/Icon";
import { gap, openContextMenu } from "../kit/Menu";
import { toast } from "../kit/toast";
import { tooltipProps } from "../kit/tooltip";
import { relativeTime } from "../kit/relativeTime";

function thumbUrl(thumb: string | null | undefined): string | null {
  if (!thumb) return null;
  return thumb.startsWith("data:") ? thumb : backend.fileSrc(thumb);
}

export function RecentEntry({
  project,
  opening,
  busy,
  onOpen,
  onForget,
}: {
  project: RecentProject;
  /** This entry is the one being opened. */
  opening: boolean;
  /** Some open runs, this one or another. */
  busy: boolean;
  onOpen: () => void;
  onForget: () => void;
}) {
  const [broken, setBroken] = useState(false);
  const src = broken ? null : thumbUrl(project.thumb);
  return (
    <button
      type="button"
      className={`recent-card${opening ? " is-opening" : ""}`}
      disabled={busy}
      onClick={onOpen}
      onContextMenu={(e) =>
        openContextMenu(e, [
          { label: "Open", icon: "folder-open", onSelect: onOpen, disabled: busy },
          {
            label: "Show in folder",
            icon: "folder",
            onSelect: () => void backend.revealPath(project.path).catch((e) => toast(errorMessage(e), { tone: "error" })),
          },
          gap,
          { label: "Remove from this list", icon: "trash", danger: true, onSelect: onForget },
        ])
      }
    >
      <span className="recent-card__thumb">
        {src ? <img src={src} alt="" draggable={false} onError={() => setBroken(true)} /> : <Icon name="film" size={28} />}
        {project.cloud && (
          <span className="recent-card__cloud" {...tooltipProps("Kept in Drive")}>
            <Icon name="cloud-check" size={14} label="Kept in Drive" />
          </span>
        )}
        {opening && (
          <span className="recent-card__opening">
            <span className="spinner" aria-hidden />
            Opening
          </span>
        )}
      </span>
      <span className="recent-card__name">{project.name}</span>
      <span className="recent-card__time">{relativeTime(project.modified)}</span>
    </button>
  );
}

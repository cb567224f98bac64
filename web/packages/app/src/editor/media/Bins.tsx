// The media browser's bins: the crumbs of the open bin's path and a bin's tile. Both accept
// dragged assets (see useBinDrops).
import { rename_bin, type Bin, type Project } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { openContextMenu } from "../../kit/Menu";
import { tooltipProps } from "../../kit/tooltip";
import { applyEdit } from "../store";
import { binMenuItems } from "./assetMenu";
import { RenameField } from "./RenameField";
import { binItemCount, itemsText } from "./view";

export function BinCrumbs({
  crumbs,
  dropBin,
  onOpen,
}: {
  crumbs: readonly Bin[];
  dropBin: string | null | undefined;
  onOpen: (id: string | null) => void;
}) {
  return (
    <nav className="mb-crumbs" aria-label="Bins">
      <button type="button" className={`mb-crumb${dropBin === null ? " is-drop" : ""}`} data-drop-bin="" onClick={() => onOpen(null)}>
        Project
      </button>
      {crumbs.map((b) => (
        <span key={b.id} className="mb-crumb-wrap">
          <span className="mb-crumb-sep" aria-hidden>
            ›
          </span>
          <button
            type="button"
            className={`mb-crumb${dropBin === b.id ? " is-drop" : ""}`}
            data-drop-bin={b.id}
            onClick={() => onOpen(b.id)}
          >
            {b.name}
          </button>
        </span>
      ))}
    </nav>
  );
}

export function BinTile({
  project,
  bin: b,
  list,
  drop,
  renaming,
  onOpen,
  onRename,
}: {
  project: Project;
  bin: Bin;
  list: boolean;
  /** Whether a drag of assets is over it. */
  drop: boolean;
  renaming: boolean;
  onOpen: (id: string) => void;
  /** Starts renaming a bin (null: ends renaming). */
  onRename: (id: string | null) => void;
}) {
  return (
    <li className="mb-item">
      <div
        role="button"
        tabIndex={0}
        className={`mb-bin${drop ? " is-drop" : ""}`}
        data-drop-bin={b.id}
        aria-label={`${b.name}, ${itemsText(binItemCount(project, b.id))}`}
        {...tooltipProps(`${b.name}: double-click to open`)}
        onDoubleClick={() => onOpen(b.id)}
        onKeyDown={(e) => e.key === "Enter" && onOpen(b.id)}
        onContextMenu={(e) => openContextMenu(e, binMenuItems(b, onOpen, onRename))}
      >
        {renaming ? (
          <RenameField
            value={b.name}
            onDone={(name) => {
              onRename(null);
              if (name !== null && name.trim() !== "" && name !== b.name) applyEdit((p) => rename_bin(p, b.id, name), "Rename bin");
            }}
          />
        ) : (
          <span className="mb-name">{b.name}</span>
        )}{" "}
        <span className="mb-thumb mb-thumb--bin">
          <Icon name="folder" size={list ? 16 : 28} />
          {!list && <span className="mb-badge mb-badge--count">{binItemCount(project, b.id)}</span>}
        </span>{" "}
        {list && <span className="mb-col mb-col--wide">{itemsText(binItemCount(project, b.id))}</span>}
      </div>
    </li>
  );
}

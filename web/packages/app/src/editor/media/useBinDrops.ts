// Bins accept assets dragged onto a bin tile or a crumb: the bin under a drag is marked and
// named in the drag's hint, and a drop there moves the assets into it as one undo step.
import { useEffect, useRef, useState } from "react";
import { move_to_bin, project_bins } from "@fennlow/engine";
import { toast } from "../../kit/toast";
import { applyEdit, useEditor } from "../store";
import { addDropTarget, setDragHint, useMediaDrag } from "./drag";
import { itemsText } from "./view";
import { isolate } from "../../kit/bidi";

/** The bin under an asset drag: its id, null for the top, undefined for none. Only the dense browser shows bins. */
export function useBinDrops(dense: boolean): string | null | undefined {
  const [dropBin, setDropBin] = useState<string | null | undefined>(undefined);
  const binRef = useRef<(x: number, y: number) => string | null | undefined>(() => undefined);
  binRef.current = (x, y) => {
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-drop-bin]");
    if (!el) return undefined;
    const id = el.dataset.dropBin!;
    return id === "" ? null : id;
  };
  useEffect(() => {
    if (!dense) return;
    const stopHover = useMediaDrag.subscribe(({ drag }) => {
      const target = drag && drag.payload.kind === "assets" ? binRef.current(drag.x, drag.y) : undefined;
      setDropBin(target);
      if (target !== undefined) {
        const p = useEditor.getState().project;
        const name = target === null ? "the top" : ((p ? project_bins(p).find((b) => b.id === target)?.name : undefined) ?? "the bin");
        setDragHint(`Move to ${isolate(name)}`);
      }
    });
    const stopTarget = addDropTarget((drag) => {
      if (drag.payload.kind !== "assets") return false;
      const target = binRef.current(drag.x, drag.y);
      if (target === undefined) return false;
      const ids = (drag.payload as { assetIds: string[] }).assetIds;
      const p = useEditor.getState().project;
      const name = target === null ? "the top" : ((p ? project_bins(p).find((b) => b.id === target)?.name : undefined) ?? "the bin");
      if (applyEdit((q) => move_to_bin(q, ids, target ?? undefined), "Move to bin")) {
        toast(`Moved ${itemsText(ids.length)} to ${isolate(name)}.`);
      }
      return true;
    });
    return () => {
      stopHover();
      stopTarget();
    };
  }, [dense]);
  return dropBin;
}

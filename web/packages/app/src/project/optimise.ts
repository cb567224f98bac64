// Making an optimised copy of a video on request: progress shows in the editor's running copies
// (and so in the task list), and the finished copy is recorded on the asset as one undo step.
import { update_asset, type Asset } from "@fennlow/engine";
import { backend } from "../backend/backend";
import { errorCode, errorMessage } from "../backend/errors";
import { toast } from "../kit/toast";
import { applyEdit, useEditor } from "./session";
import { endProxyTask } from "../kit/tasks";

function setProgress(assetId: string, fraction: number | undefined): void {
  useEditor.setState((s) => {
    const next = { ...s.proxying };
    if (fraction === undefined) delete next[assetId];
    else next[assetId] = fraction;
    return { proxying: next };
  });
}

/** Makes the asset's optimised copy; answers whether the asset now plays from one. */
export async function makeOptimisedCopy(asset: Pick<Asset, "id" | "path">): Promise<boolean> {
  if (Object.hasOwn(useEditor.getState().proxying, asset.id)) return false;
  setProgress(asset.id, 0);
  let off: (() => void) | null = null;
  let how: "done" | "failed" | "cancelled" = "failed";
  try {
    off = await backend.onProxyProgress((e) => {
      if (e.assetId === asset.id && Object.hasOwn(useEditor.getState().proxying, asset.id)) setProgress(asset.id, e.fraction);
    });
    const path = await backend.makeProxy(asset.id, asset.path);
    how = "done";
    return applyEdit(
      (p) => (p.assets.some((a) => a.id === asset.id) ? update_asset(p, asset.id, { proxyPath: path }) : p),
      "Optimised copy",
    );
  } catch (error) {
    if (errorCode(error) === "cancelled") how = "cancelled";
    else toast(errorMessage(error), { tone: "error" });
    return false;
  } finally {
    off?.();
    // The task list learns how the job ended before the copy leaves the running ones.
    endProxyTask(asset.id, how);
    setProgress(asset.id, undefined);
  }
}

/** Plays and shows the original again; the copy stays in the cache until it is cleared. */
export function removeOptimisedCopy(assetId: string): boolean {
  return applyEdit(
    (p) => (p.assets.some((a) => a.id === assetId && a.proxyPath) ? update_asset(p, assetId, { proxyPath: undefined }) : p),
    "Remove optimised copy",
  );
}

// The assets picked in the media browser: a press picks one, Ctrl or Cmd adds or removes one and
// Shift picks the run from the last one picked, in the order shown.
import { useRef, useState } from "react";
import type { Asset } from "@fennlow/engine";
import { useEditor } from "../store";

export function useAssetPicking(assets: readonly Asset[]) {
  const [picked, setPicked] = useState<string[]>([]);
  const lastPicked = useRef<string | null>(null);

  const pick = (asset: Asset, e: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) => {
    let next: string[];
    if (e.ctrlKey || e.metaKey) {
      next = picked.includes(asset.id) ? picked.filter((id) => id !== asset.id) : [...picked, asset.id];
    } else if (e.shiftKey && lastPicked.current) {
      const order = assets.map((a) => a.id);
      const a = order.indexOf(lastPicked.current);
      const b = order.indexOf(asset.id);
      next = a < 0 || b < 0 ? [asset.id] : order.slice(Math.min(a, b), Math.max(a, b) + 1);
    } else {
      next = picked.includes(asset.id) ? picked : [asset.id];
    }
    if (!e.shiftKey) lastPicked.current = asset.id;
    setPicked(next);
    useEditor.setState({ browserAsset: asset.id });
  };

  return { picked, setPicked, pick };
}

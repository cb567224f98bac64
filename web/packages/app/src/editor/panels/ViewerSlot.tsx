// The program viewer's place in the screen. It draws the project's frame background at its
// shape and hands the canvas to the project thumbnail until the playing viewer takes its place.
import { useEffect, useRef } from "react";
import { setThumbnailSource } from "../../project/thumbnail";
import { useEditor } from "../store";

export function ViewerSlot() {
  const settings = useEditor((s) => s.project?.settings);
  const canvas = useRef<HTMLCanvasElement>(null);
  const width = settings?.width ?? 16;
  const height = settings?.height ?? 9;
  const background = settings?.background ?? "#000000";
  const scale = Math.min(1, 640 / Math.max(width, height));
  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    const context = c.getContext("2d");
    if (context) {
      context.fillStyle = background;
      context.fillRect(0, 0, c.width, c.height);
    }
    setThumbnailSource(c);
    return () => setThumbnailSource(null);
  }, [width, height, background]);
  return (
    <div className="viewer-slot" data-testid="viewer">
      <canvas
        ref={canvas}
        className="viewer-slot__frame"
        style={{ aspectRatio: `${width} / ${height}` }}
        width={Math.max(2, Math.round(width * scale))}
        height={Math.max(2, Math.round(height * scale))}
        aria-label="Viewer"
        role="img"
      />
    </div>
  );
}

// Shapes drawn with Canvas 2D from the engine's outline paths.
import { shape_path, type Clip, type ShapeStop } from "@fennlow/engine";
import { colourText, prepare, type Ctx2D, type DrawCanvas } from "./canvas";

function stops(g: CanvasGradient, list: readonly ShapeStop[]): void {
  for (const s of list) g.addColorStop(Math.min(1, Math.max(0, s.at)), colourText(s.colour, s.opacity ?? 1));
}

export function drawShape(clip: Clip, width: number, height: number, projectWidth: number, canvas?: DrawCanvas): DrawCanvas {
  const [c, ctx] = prepare(canvas, width, height);
  const shape = clip.shape;
  if (!shape) return c;
  const k = width / projectWidth;
  ctx.translate(width / 2, height / 2);
  const path = new Path2D();
  for (const cmd of shape_path(shape)) {
    if (cmd.c === "M") path.moveTo(cmd.x * k, cmd.y * k);
    else if (cmd.c === "L") path.lineTo(cmd.x * k, cmd.y * k);
    else if (cmd.c === "Q") path.quadraticCurveTo(cmd.x1 * k, cmd.y1 * k, cmd.x * k, cmd.y * k);
    else if (cmd.c === "C") path.bezierCurveTo(cmd.x1 * k, cmd.y1 * k, cmd.x2 * k, cmd.y2 * k, cmd.x * k, cmd.y * k);
    else path.closePath();
  }
  const w = shape.width * k;
  const h = shape.height * k;
  if (shape.shadow) {
    ctx.shadowColor = colourText(shape.shadow.colour, shape.shadow.opacity ?? 0.5);
    ctx.shadowBlur = (shape.shadow.blur ?? 0) * k;
    ctx.shadowOffsetX = (shape.shadow.x ?? 0) * k;
    ctx.shadowOffsetY = (shape.shadow.y ?? 0) * k;
  }
  const fill = shape.fill;
  if (fill && shape.kind !== "line") {
    ctx.fillStyle = fillStyle(ctx, fill, w, h);
    ctx.fill(path);
  }
  ctx.shadowColor = "transparent";
  const st = shape.stroke;
  if (st && st.width > 0) {
    ctx.lineJoin = "round";
    ctx.lineCap = "round";
    ctx.lineWidth = st.width * k;
    ctx.strokeStyle = colourText(st.colour, st.opacity ?? 1);
    ctx.setLineDash((st.dash ?? []).map((v) => v * k));
    ctx.stroke(path);
  }
  return c;
}

function fillStyle(ctx: Ctx2D, fill: NonNullable<NonNullable<Clip["shape"]>["fill"]>, w: number, h: number): string | CanvasGradient {
  if (fill.type === "solid") return colourText(fill.colour, fill.opacity ?? 1);
  if (fill.type === "linear") {
    const a = (fill.angle * Math.PI) / 180;
    const L = (Math.abs(Math.cos(a)) * w + Math.abs(Math.sin(a)) * h) / 2;
    const g = ctx.createLinearGradient(-Math.cos(a) * L, -Math.sin(a) * L, Math.cos(a) * L, Math.sin(a) * L);
    stops(g, fill.stops);
    return g;
  }
  const cx = (fill.cx - 0.5) * w;
  const cy = (fill.cy - 0.5) * h;
  const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, Math.max(1, fill.radius * Math.max(w, h)));
  stops(g, fill.stops);
  return g;
}

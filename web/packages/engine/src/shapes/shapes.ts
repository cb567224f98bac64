// The shape catalogue, the default shape of each kind, and each kind's outline as a path of
// move, line, quadratic and cubic commands centred on the origin. The preview draws the path
// on a canvas (and so into the export's overlay pictures); the shape browser turns it into SVG
// path text for its thumbnails.
import type { Shape, ShapeKindId } from "../project/types";

/** A row of the shape catalogue. */
export interface ShapeKind {
  kind: ShapeKindId;
  name: string;
  /** False for outlines that are only stroked (the line). */
  filled: boolean;
  /** Id of the thumbnail picture in the shape browser. */
  thumbnail: string;
}

/** One drawing command of a shape's outline. */
export type PathCommand =
  | { c: "M"; x: number; y: number }
  | { c: "L"; x: number; y: number }
  | { c: "Q"; x1: number; y1: number; x: number; y: number }
  | { c: "C"; x1: number; y1: number; x2: number; y2: number; x: number; y: number }
  | { c: "Z" };

/** The shape kinds in browser order. */
export const shape_kinds: readonly ShapeKind[] = Object.freeze(
  (
    [
      ["rect", "Rectangle", true, "shape-rect"],
      ["roundRect", "Rounded rectangle", true, "shape-round-rect"],
      ["ellipse", "Ellipse", true, "shape-ellipse"],
      ["star", "Star", true, "shape-star"],
      ["polygon", "Polygon", true, "shape-polygon"],
      ["arrow", "Arrow", true, "shape-arrow"],
      ["line", "Line", false, "shape-line"],
      ["heart", "Heart", true, "shape-heart"],
      ["burst", "Burst", true, "shape-burst"],
      ["speech", "Speech bubble", true, "shape-speech"],
      ["blob", "Blob", true, "shape-blob"],
    ] as const
  ).map(([kind, name, filled, thumbnail]) => Object.freeze({ kind, name, filled, thumbnail })),
);

/** True for one of the eleven shape kinds. */
export function is_shape_kind(kind: unknown): kind is ShapeKindId {
  return shape_kinds.some((k) => k.kind === kind);
}

/** A fresh default shape of the kind. */
export function default_shape(kind: ShapeKindId): Shape {
  const shape: Shape = {
    kind,
    width: 480,
    height: 480,
    cornerRadius: 0,
    points: 5,
    innerRadius: 0.45,
    seed: 1,
    fill: { type: "solid", colour: "#38BDF8" },
  };
  switch (kind) {
    case "rect":
      shape.width = 640;
      shape.height = 360;
      break;
    case "roundRect":
      shape.width = 640;
      shape.height = 360;
      shape.cornerRadius = 48;
      break;
    case "polygon":
      shape.points = 6;
      break;
    case "arrow":
      shape.width = 640;
      shape.height = 280;
      break;
    case "line":
      delete shape.fill;
      shape.width = 640;
      shape.height = 0;
      shape.stroke = { colour: "#FFFFFF", width: 12 };
      break;
    case "burst":
      shape.points = 16;
      shape.innerRadius = 0.72;
      shape.fill = { type: "solid", colour: "#FFD60A" };
      break;
    case "speech":
      shape.width = 640;
      shape.height = 400;
      shape.cornerRadius = 60;
      shape.fill = { type: "solid", colour: "#FFFFFF" };
      shape.tail = { x: 0.25, y: 1.25 };
      shape.stroke = { colour: "#1D1D1F", width: 6 };
      break;
    case "blob":
      shape.points = 7;
      shape.seed = 3;
      break;
  }
  return shape;
}

type Point = [number, number];

/** The cubic approximation of a quarter circle. */
const K = 0.5522847498;

/** A closed outline through the corners, each corner rounded by up to r (quadratic curves). */
function rounded_polygon(points: readonly Point[], r: number): PathCommand[] {
  const out: PathCommand[] = [];
  const n = points.length;
  if (!(r > 0)) {
    points.forEach(([x, y], i) => out.push({ c: i === 0 ? "M" : "L", x, y }));
    out.push({ c: "Z" });
    return out;
  }
  for (let i = 0; i < n; i++) {
    const [px, py] = points[i];
    const [ax, ay] = points[(i + n - 1) % n];
    const [bx, by] = points[(i + 1) % n];
    const la = Math.hypot(ax - px, ay - py);
    const lb = Math.hypot(bx - px, by - py);
    const t = Math.min(r, la / 2, lb / 2);
    const fa = la > 0 ? t / la : 0;
    const fb = lb > 0 ? t / lb : 0;
    out.push({ c: i === 0 ? "M" : "L", x: px + (ax - px) * fa, y: py + (ay - py) * fa });
    out.push({ c: "Q", x1: px, y1: py, x: px + (bx - px) * fb, y: py + (by - py) * fb });
  }
  out.push({ c: "Z" });
  return out;
}

/** Points around an ellipse from the top, alternating with inner radii when given. */
function star_points(n: number, rx: number, ry: number, inner?: Point): Point[] {
  const m = inner ? 2 * n : n;
  const out: Point[] = [];
  for (let i = 0; i < m; i++) {
    const a = -Math.PI / 2 + (i * 2 * Math.PI) / m;
    const [radiusX, radiusY] = inner && i % 2 === 1 ? inner : [rx, ry];
    out.push([radiusX * Math.cos(a), radiusY * Math.sin(a)]);
  }
  return out;
}

/** The blob generator (Park–Miller minimal standard): equal seeds give equal blobs. */
function park_miller(seed: number): () => number {
  const M = 2147483647;
  let state = ((Math.floor(seed * 9973) % M) + M) % M;
  if (state === 0) state = 1;
  return () => {
    state = (state * 16807) % M;
    return (state - 1) / (M - 1);
  };
}

function speech_path(shape: Shape, w: number, h: number): PathCommand[] {
  const rx = w / 2;
  const ry = h / 2;
  const a = Math.min(Math.max(0, shape.cornerRadius), rx, ry);
  const tail = shape.tail ?? { x: 0.25, y: 1.25 };
  const tx = -rx + tail.x * w;
  const ty = -ry + tail.y * h;
  const l = Math.min(0.18 * w, 120);
  const bottom = ty > ry;
  const out: PathCommand[] = [
    { c: "M", x: -rx + a, y: -ry },
    { c: "L", x: rx - a, y: -ry },
    { c: "Q", x1: rx, y1: -ry, x: rx, y: -ry + a },
    { c: "L", x: rx, y: ry - a },
    { c: "Q", x1: rx, y1: ry, x: rx - a, y: ry },
  ];
  if (bottom) {
    const e = Math.min(rx - a - l, Math.max(-rx + a, tx - l / 2));
    out.push({ c: "L", x: e + l, y: ry }, { c: "L", x: tx, y: ty }, { c: "L", x: e, y: ry });
  }
  out.push({ c: "L", x: -rx + a, y: ry }, { c: "Q", x1: -rx, y1: ry, x: -rx, y: ry - a });
  if (!bottom) {
    const e = Math.min(ry - a - l, Math.max(-ry + a, ty - l / 2));
    out.push({ c: "L", x: -rx, y: e + l }, { c: "L", x: tx, y: ty }, { c: "L", x: -rx, y: e });
  }
  out.push({ c: "L", x: -rx, y: -ry + a }, { c: "Q", x1: -rx, y1: -ry, x: -rx + a, y: -ry }, { c: "Z" });
  return out;
}

function blob_path(shape: Shape, rx: number, ry: number): PathCommand[] {
  const n = Math.max(4, Math.round(shape.points));
  const next = park_miller(shape.seed);
  const pts: Point[] = [];
  for (let i = 0; i < n; i++) {
    const a = (i * 2 * Math.PI) / n;
    const f = 0.72 + 0.28 * next();
    pts.push([rx * f * Math.cos(a), ry * f * Math.sin(a)]);
  }
  const at = (i: number) => pts[((i % n) + n) % n];
  const out: PathCommand[] = [{ c: "M", x: pts[0][0], y: pts[0][1] }];
  for (let i = 0; i < n; i++) {
    const [p0x, p0y] = at(i - 1);
    const [p1x, p1y] = at(i);
    const [p2x, p2y] = at(i + 1);
    const [p3x, p3y] = at(i + 2);
    out.push({
      c: "C",
      x1: p1x + (p2x - p0x) / 6,
      y1: p1y + (p2y - p0y) / 6,
      x2: p2x - (p3x - p1x) / 6,
      y2: p2y - (p3y - p1y) / 6,
      x: p2x,
      y: p2y,
    });
  }
  out.push({ c: "Z" });
  return out;
}

/** The shape's outline, centred on the origin, in project pixels. */
export function shape_path(shape: Shape): PathCommand[] {
  const w = Math.max(1, shape.width);
  const h = Math.max(shape.kind === "line" ? 0 : 1, shape.height);
  const rx = w / 2;
  const ry = h / 2;
  const box: Point[] = [
    [-rx, -ry],
    [rx, -ry],
    [rx, ry],
    [-rx, ry],
  ];
  switch (shape.kind) {
    case "rect":
      return rounded_polygon(box, 0);
    case "roundRect":
      return rounded_polygon(box, Math.max(0, shape.cornerRadius) * 1.6);
    case "ellipse":
      return [
        { c: "M", x: rx, y: 0 },
        { c: "C", x1: rx, y1: ry * K, x2: rx * K, y2: ry, x: 0, y: ry },
        { c: "C", x1: -rx * K, y1: ry, x2: -rx, y2: ry * K, x: -rx, y: 0 },
        { c: "C", x1: -rx, y1: -ry * K, x2: -rx * K, y2: -ry, x: 0, y: -ry },
        { c: "C", x1: rx * K, y1: -ry, x2: rx, y2: -ry * K, x: rx, y: 0 },
        { c: "Z" },
      ];
    case "star":
    case "burst": {
      const n = Math.max(3, Math.round(shape.points));
      const inner = Math.min(0.98, Math.max(0.05, shape.innerRadius));
      return rounded_polygon(star_points(n, rx, ry, [rx * inner, ry * inner]), shape.cornerRadius);
    }
    case "polygon":
      return rounded_polygon(star_points(Math.max(3, Math.round(shape.points)), rx, ry), shape.cornerRadius);
    case "arrow": {
      const a = Math.min(0.45 * w, 1.1 * h);
      const s = 0.36 * h;
      return rounded_polygon(
        [
          [-rx, -s / 2],
          [rx - a, -s / 2],
          [rx - a, -ry],
          [rx, 0],
          [rx - a, ry],
          [rx - a, s / 2],
          [-rx, s / 2],
        ],
        shape.cornerRadius,
      );
    }
    case "line":
      return [
        { c: "M", x: -rx, y: -ry },
        { c: "L", x: rx, y: ry },
      ];
    case "heart": {
      const e = -0.45 * ry;
      return [
        { c: "M", x: 0, y: ry },
        { c: "C", x1: -0.25 * rx, y1: 0.6 * ry, x2: -rx, y2: 0.2 * ry, x: -rx, y: e + 0.05 * ry },
        { c: "C", x1: -rx, y1: -1.05 * ry, x2: -0.05 * rx, y2: -1.1 * ry, x: 0, y: e },
        { c: "C", x1: 0.05 * rx, y1: -1.1 * ry, x2: rx, y2: -1.05 * ry, x: rx, y: e + 0.05 * ry },
        { c: "C", x1: rx, y1: 0.2 * ry, x2: 0.25 * rx, y2: 0.6 * ry, x: 0, y: ry },
        { c: "Z" },
      ];
    }
    case "speech":
      return speech_path(shape, w, h);
    case "blob":
      return blob_path(shape, rx, ry);
    default:
      return [];
  }
}

/** A number rounded to two decimals, written without a trailing ".00" and never as "-0". */
function num_text(x: number): string {
  const r = Math.round(x * 100) / 100;
  return String(r === 0 ? 0 : r);
}

/** The shape's outline as SVG path text ("M-320 -180 L320 -180 …"). */
export function shape_svg_path(shape: Shape): string {
  return shape_path(shape)
    .map((cmd) => {
      switch (cmd.c) {
        case "M":
        case "L":
          return `${cmd.c}${num_text(cmd.x)} ${num_text(cmd.y)}`;
        case "Q":
          return `Q${num_text(cmd.x1)} ${num_text(cmd.y1)} ${num_text(cmd.x)} ${num_text(cmd.y)}`;
        case "C":
          return `C${[cmd.x1, cmd.y1, cmd.x2, cmd.y2, cmd.x, cmd.y].map(num_text).join(" ")}`;
        default:
          return "Z";
      }
    })
    .join(" ");
}

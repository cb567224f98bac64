// Stickers: their pictures, loaded once per address, and their drawing with the animation.
import { sticker_is_animated, sticker_motion, sticker_url, type Clip, type Sticker } from "@fennlow/engine";
import { prepare, type DrawCanvas } from "./canvas";

export type StickerPicture = HTMLImageElement | ImageBitmap;

/** Sticker pictures by address; loading starts on the first request. */
export class StickerPictures {
  private readonly pictures = new Map<string, { picture?: StickerPicture; failed?: boolean; done: Promise<void> }>();

  /** `base` is prefixed to every sticker address (the page's own origin when empty). */
  constructor(
    private readonly onLoad: () => void = () => {},
    private readonly base = "",
  ) {}

  /** The loaded picture, or undefined while it loads or when it failed. */
  get(sticker: Pick<Sticker, "set" | "id">): StickerPicture | undefined {
    return this.entry(sticker).picture;
  }

  /** Waits for the picture; fails when it could not be loaded. */
  async ready(sticker: Pick<Sticker, "set" | "id">): Promise<StickerPicture> {
    const e = this.entry(sticker);
    await e.done;
    if (!e.picture) throw new Error("That sticker could not be loaded.");
    return e.picture;
  }

  private entry(sticker: Pick<Sticker, "set" | "id">) {
    const url = this.base + sticker_url(sticker);
    let e = this.pictures.get(url);
    if (!e) {
      const entry: { picture?: StickerPicture; failed?: boolean; done: Promise<void> } = { done: Promise.resolve() };
      entry.done = new Promise<void>((ok) => {
        const img = new Image();
        img.crossOrigin = "anonymous";
        img.onload = () => {
          entry.picture = img;
          ok();
          this.onLoad();
        };
        img.onerror = () => {
          entry.failed = true;
          ok();
        };
        img.src = url;
      });
      this.pictures.set(url, entry);
      e = entry;
    }
    return e;
  }
}

function sizeOf(p: StickerPicture): [number, number] {
  return "naturalWidth" in p ? [p.naturalWidth || p.width, p.naturalHeight || p.height] : [p.width, p.height];
}

export function drawSticker(
  clip: Clip,
  localTime: number,
  width: number,
  height: number,
  projectWidth: number,
  picture: StickerPicture | undefined,
  canvas?: DrawCanvas,
): DrawCanvas {
  const [c, ctx] = prepare(canvas, width, height);
  const st = clip.sticker;
  if (!st || !picture) return c;
  const [pw, ph] = sizeOf(picture);
  if (pw <= 0 || ph <= 0) return c;
  const k = (st.size * (width / projectWidth)) / Math.max(pw, ph);
  const dw = pw * k;
  const dh = ph * k;
  const m = sticker_is_animated(st) ? sticker_motion(st.animation, ((localTime % 1) + 1) % 1) : { dx: 0, dy: 0, scale: 1, rotation: 0 };
  const size = Math.max(dw, dh);
  ctx.translate(width / 2 + m.dx * size, height / 2 + m.dy * size);
  ctx.rotate((m.rotation * Math.PI) / 180);
  ctx.scale(m.scale, m.scale);
  ctx.drawImage(picture, -dw / 2, -dh / 2, dw, dh);
  return c;
}

// The export's pictures as PNG files. Chromium encodes a canvas asynchronously (`convertToBlob`,
// `toBlob`) only in the page's idle time, and a page whose idle time is taken (a blurred sheet
// over a window composited in software is enough) waits a second or more for each picture: an
// export's titles took ten seconds instead of one. `toDataURL` runs the same encoder at once.
import { makeCanvas, type Ctx2D, type DrawCanvas } from "@fennlow/preview";

/** A canvas for the export's drawing whose picture can be encoded at once: an element where there is a page. */
export function exportCanvas(width: number, height: number): DrawCanvas {
  if (typeof document === "undefined") return makeCanvas(width, height, true);
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  // Kept in memory rather than on the graphics chip: the encoder reads every pixel.
  c.getContext("2d", { willReadFrequently: true });
  return c;
}

/** The bytes of a data URL's base64 text. */
function base64Bytes(text: string): Uint8Array {
  const typed = Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array };
  if (typed.fromBase64) return typed.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** A canvas's picture as the bytes of a PNG file. */
export async function canvasPng(canvas: DrawCanvas): Promise<Uint8Array> {
  let element: HTMLCanvasElement;
  if ("toDataURL" in canvas) element = canvas;
  else {
    // An offscreen canvas has no encoder that answers at once: its picture goes through an element.
    element = exportCanvas(canvas.width, canvas.height) as HTMLCanvasElement;
    (element.getContext("2d") as Ctx2D).drawImage(canvas, 0, 0);
  }
  const url = element.toDataURL("image/png");
  // An empty canvas answers "data:,".
  const prefix = "data:image/png;base64,";
  if (!url.startsWith(prefix)) throw new Error("A picture could not be encoded.");
  return base64Bytes(url.slice(prefix.length));
}

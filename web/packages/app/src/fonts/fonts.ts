// Gives the page's font manager its native client: commands through the backend, files
// through the shell's URLs (the native side grants the font copies it answers), and the
// built-in faces from the page's own fonts folder.
import { configureFontManager } from "@fennlow/preview";

// The backend loads late (it asks for the media server's base first).
const client = () => import("../backend/backend");

// The title faces the page ships (web/scripts/page-data.mjs makes them): the variable file of
// each family that has one, else its fixed weights.
const SHIPPED = new Set([
  "inter-latin-wght-normal.woff2",
  "montserrat-latin-wght-normal.woff2",
  "oswald-latin-wght-normal.woff2",
  "playfair-display-latin-wght-normal.woff2",
  "dancing-script-latin-wght-normal.woff2",
  "caveat-latin-wght-normal.woff2",
  "poppins-latin-400-normal.woff2",
  "poppins-latin-700-normal.woff2",
  "abril-fatface-latin-400-normal.woff2",
  "anton-latin-400-normal.woff2",
  "archivo-black-latin-400-normal.woff2",
  "bebas-neue-latin-400-normal.woff2",
  "dm-serif-display-latin-400-normal.woff2",
  "lobster-latin-400-normal.woff2",
  "pacifico-latin-400-normal.woff2",
]);

/** The page's address of a built-in file; "" for a file the page does not ship. */
export function shippedFontUrl(name: string): string {
  return SHIPPED.has(name) ? "./fonts/" + name : "";
}

export function startFontManager(): void {
  configureFontManager({
    be: {
      call: async <T>(command: string, args?: Record<string, unknown>) => (await client()).invoke<T>(command, args ?? {}),
      readFile: async (path: string) => {
        const bytes = await (await client()).backend.readFile(path);
        return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
      },
    },
    assetUrl: shippedFontUrl,
  });
}

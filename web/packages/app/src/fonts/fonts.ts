// Gives the page's font manager its native client: commands through the backend, files
// through the shell's URLs (the native side grants the font copies it answers), and the
// built-in faces from the page's own fonts folder.
import { configureFontManager } from "@fennlow/preview";

// The backend loads late (it asks for the media server's base first).
const client = () => import("../backend/backend");

// The title faces the page ships (web/scripts/page-data.mjs makes them).
const SHIPPED = new Set([
  "inter-latin-wght-normal.woff2",
  "poppins-latin-400-normal.woff2",
  "poppins-latin-700-normal.woff2",
  "abril-fatface-latin-400-normal.woff2",
  "anton-latin-400-normal.woff2",
  "archivo-black-latin-400-normal.woff2",
  "bebas-neue-latin-400-normal.woff2",
  "caveat-latin-400-normal.woff2",
  "dancing-script-latin-400-normal.woff2",
  "dm-serif-display-latin-400-normal.woff2",
  "lobster-latin-400-normal.woff2",
  "montserrat-latin-400-normal.woff2",
  "oswald-latin-400-normal.woff2",
  "pacifico-latin-400-normal.woff2",
  "playfair-display-latin-400-normal.woff2",
]);

/** The page's address of a built-in file; a variable file the page ships as its 400 weight stands in for it. */
export function shippedFontUrl(name: string): string {
  if (SHIPPED.has(name)) return "./fonts/" + name;
  const regular = name.replace("-wght-", "-400-");
  return SHIPPED.has(regular) ? "./fonts/" + regular : "";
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

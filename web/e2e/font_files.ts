// Font files the page tests import: a real font under a family name no installed font has.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/**
 * DejaVu Serif renamed to `family` (twelve characters: the same length in its name table), so
 * that no installed family can stand in for it: drawn in that family, a title shows the imported
 * file or nothing. Answers the file's path in `dir`.
 */
export function renamedSerif(dir: string, family = "Fennlow Test"): string {
  if (family.length !== 12) throw new Error("the family takes the place of twelve characters");
  const font = readFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  const swap = (from: Buffer, to: Buffer) => {
    for (let i = font.indexOf(from); i >= 0; i = font.indexOf(from, i + to.length)) to.copy(font, i);
  };
  const utf16 = (s: string) => Buffer.from(s, "utf16le").swap16();
  swap(utf16("DejaVu Serif"), utf16(family));
  swap(Buffer.from("DejaVu Serif"), Buffer.from(family));
  swap(utf16("DejaVuSerif"), utf16("FennlowTest"));
  swap(Buffer.from("DejaVuSerif"), Buffer.from("FennlowTest"));
  const out = join(dir, family.replace(/[^A-Za-z0-9]/g, "-") + ".ttf");
  writeFileSync(out, font);
  return out;
}

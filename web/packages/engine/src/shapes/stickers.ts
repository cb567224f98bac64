// Sticker sets, sticker animations and their motion. The pictures themselves are page assets
// under "/stickers/" + set + "/" (listed by that folder's "index.json"); the engine only
// carries a sticker's set and id and says where its picture is.
import type { Sticker, StickerAnimation } from "../project/types";

/** A sticker set. */
export interface StickerSet {
  set: string;
  name: string;
  licence: string;
  attribution: string;
}

/** A sticker animation and its shown name. */
export interface StickerAnimationKind {
  id: StickerAnimation;
  name: string;
}

/** Offsets (fractions of the sticker's size), scale and turn (degrees) of an animated sticker. */
export interface StickerMotion {
  dx: number;
  dy: number;
  scale: number;
  rotation: number;
}

export const sticker_sets: readonly StickerSet[] = Object.freeze([
  Object.freeze({
    set: "twemoji",
    name: "Twemoji",
    licence: "CC BY 4.0",
    attribution: "Twemoji by Twitter, Inc and other contributors, CC BY 4.0",
  }),
  Object.freeze({
    set: "fluent",
    name: "Fluent Emoji",
    licence: "MIT",
    attribution: "Fluent Emoji by Microsoft Corporation, MIT",
  }),
]);

export const sticker_animations: readonly StickerAnimationKind[] = Object.freeze(
  (
    [
      ["none", "Still"],
      ["bounce", "Bounce"],
      ["wiggle", "Wiggle"],
      ["pulse", "Pulse"],
      ["spin", "Spin"],
      ["float", "Float"],
    ] as const
  ).map(([id, name]) => Object.freeze({ id, name })),
);

/** Set names and sticker ids: one or more ASCII letters, digits and "-". */
const STICKER_NAME = /^[A-Za-z0-9-]+$/;

/** True for a set name or sticker id of the allowed form. */
export function is_sticker_name(value: unknown): value is string {
  return typeof value === "string" && STICKER_NAME.test(value);
}

/** The page address of the sticker's picture. */
export function sticker_url(sticker: Pick<Sticker, "set" | "id">): string {
  return `/stickers/${encodeURIComponent(sticker.set)}/${encodeURIComponent(sticker.id)}.svg`;
}

/** True when the sticker is marked animated and has an animation other than "none". */
export function sticker_is_animated(sticker: Sticker): boolean {
  return sticker.animated === true && sticker.animation !== undefined && sticker.animation !== "none";
}

/** The sticker's motion at a phase; one phase unit is one full cycle. */
export function sticker_motion(animation: string | undefined, phase: number): StickerMotion {
  const a = 2 * Math.PI * phase;
  const m: StickerMotion = { dx: 0, dy: 0, scale: 1, rotation: 0 };
  switch (animation) {
    case "bounce":
      m.dy = -0.12 * Math.abs(Math.sin(a / 2 + Math.PI / 2));
      break;
    case "wiggle":
      m.rotation = 10 * Math.sin(2 * a);
      break;
    case "pulse":
      m.scale = 1 + 0.08 * Math.sin(a);
      break;
    case "spin":
      m.rotation = 360 * phase;
      break;
    case "float":
      m.dx = 0.03 * Math.sin(a);
      m.dy = 0.05 * Math.sin(a + Math.PI / 3);
      m.rotation = 3 * Math.sin(a);
      break;
  }
  return m;
}

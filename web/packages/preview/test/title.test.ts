import { describe, expect, it } from "vitest";
import { make_clip } from "@fennlow/engine";
import { animState, fontText, titleFrameKey, titleState, wrapLines } from "../src/draw/title";

describe("title drawing rules", () => {
  it.each([
    [{ font: "Bebas Neue", weight: 400, italic: false }, '400 20px "Bebas Neue", -apple-system, "Segoe UI", system-ui, sans-serif'],
    [
      { font: "Inter, Arial", weight: 700, italic: true },
      'italic 700 20px "Inter", "Arial", -apple-system, "Segoe UI", system-ui, sans-serif',
    ],
    [{ font: "Inter", weight: 500, italic: false }, '500 20px "Inter", -apple-system, "Segoe UI", system-ui, sans-serif'],
    // Families that are not CSS identifiers: quoted, and their quotation marks and backslashes escaped.
    [{ font: "04b03", weight: 400, italic: false }, '400 20px "04b03", -apple-system, "Segoe UI", system-ui, sans-serif'],
    [
      { font: 'Bad"Quote Sans', weight: 400, italic: false },
      '400 20px "Bad\\"Quote Sans", -apple-system, "Segoe UI", system-ui, sans-serif',
    ],
    [{ font: "Back\\slash", weight: 400, italic: false }, '400 20px "Back\\\\slash", -apple-system, "Segoe UI", system-ui, sans-serif'],
    [{ font: "Line\nBreak", weight: 400, italic: false }, '400 20px "Line\\a Break", -apple-system, "Segoe UI", system-ui, sans-serif'],
    [{ font: '"Inter", 04b03', weight: 400, italic: false }, '400 20px "Inter", "04b03", -apple-system, "Segoe UI", system-ui, sans-serif'],
  ])("the font of %o", (style, text) => {
    expect(fontText(style, 20)).toBe(text);
  });

  it.each([
    ["fade", 0.5, { alpha: 0.875 }],
    ["rise", 0, { alpha: 0, dy: 6 }],
    ["pop", 0, { alpha: 0, scale: 0.6 }],
    ["pop", 0.2, { alpha: 0.6 }],
    ["pop", 1, { alpha: 1, scale: 1 }],
    ["slide-left", 0, { dx: 20 }],
    ["slide-right", 0, { dx: -20 }],
    ["blur-in", 0, { blur: 2.5 }],
    ["none", 0, { alpha: 1, dx: 0, dy: 0, scale: 1, blur: 0 }],
  ])("%s at %d", (name, x, expected) => {
    const st = animState(name, x, 10, 10);
    for (const [k, v] of Object.entries(expected)) expect(st[k as keyof typeof st]).toBeCloseTo(v as number, 9);
  });

  it("a typewriter at half its in duration shows half of the characters; the out animation follows", () => {
    const title = { text: "abcdefgh", style: {} as never, animIn: "typewriter", animOut: "fade", animInDuration: 1, animOutDuration: 1 };
    expect(titleState(title, 0.5, 4, 8, 10).shown).toBe(4);
    expect(titleState(title, 2, 4, 8, 10).shown).toBeUndefined();
    expect(titleState(title, 2, 4, 8, 10).alpha).toBe(1);
    expect(titleState(title, 3.5, 4, 8, 10).alpha).toBeCloseTo(0.875, 9);
  });

  it("wraps greedily at white space and keeps empty lines", () => {
    const measure = (t: string) => t.length * 10;
    expect(wrapLines(["one two three four", "", "x"], 90, measure)).toEqual(["one two", "three", "four", "", "x"]);
  });

  it.each([
    // 2.5 s at 30 fps with 0.3 s fades: 9 frames in, the still middle once, 9 frames out.
    ["fade", "fade", 19],
    // A typewriter shows one more character every few frames; equal counts draw alike.
    ["typewriter", "none", 10],
  ])("an export draws only the %s / %s title's frames that change", (animIn, animOut, most) => {
    const style = { size: 60 } as never;
    const clip = make_clip({
      name: "T",
      start: 0,
      duration: 2.5,
      text: { text: "Chapter 1", style, animIn, animOut, animInDuration: 0.3, animOutDuration: 0.3 } as never,
    });
    const keys = Array.from({ length: 75 }, (_, i) => titleFrameKey(clip, i / 30, 1920, 1920));
    const draws = keys.filter((k, i) => i === 0 || k !== keys[i - 1]).length;
    expect(draws).toBeGreaterThan(most - 3);
    expect(draws).toBeLessThanOrEqual(most);
    expect(new Set(keys.slice(10, 66)).size).toBe(1);
  });

  it.each(["fade", "rise", "pop", "slide-left", "blur-in"])(
    "a %s exit's frames are the entrance's pictures, so they are encoded once",
    (anim) => {
      // 5 s at 30 fps with 0.3 s each way: frames 1-8 in and 142-149 out mirror each other.
      const style = { size: 60 } as never;
      const clip = make_clip({
        name: "T",
        start: 0,
        duration: 5,
        text: { text: "Chapter 1", style, animIn: anim, animOut: anim, animInDuration: 0.3, animOutDuration: 0.3 } as never,
      });
      const keys = Array.from({ length: 150 }, (_, i) => titleFrameKey(clip, i / 30, 1920, 1920));
      for (let i = 1; i <= 8; i++) expect(keys[150 - i]).toBe(keys[i]);
      // Nine entrance pictures and the still middle.
      expect(new Set(keys).size).toBe(10);
    },
  );
});

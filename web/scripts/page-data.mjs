#!/usr/bin/env node
// Makes web/public from npm packages: the page's fonts with their licence text,
// and the two sticker sets with their index files. Run by the page's build.
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const webRoot = join(dirname(fileURLToPath(import.meta.url)), "..");
const publicDir = join(webRoot, "public");
const require = createRequire(join(webRoot, "packages/app/package.json"));
const packageDir = (name) => dirname(require.resolve(`${name}/package.json`));
const readJson = (path) => JSON.parse(readFileSync(path, "utf8"));

// ---------------------------------------------------------------- fonts

// Interface faces are variable files in every subset the package offers; the
// title faces of the editor are one Latin file each, the variable file where
// the family has one, so that every weight between its ends draws as drawn.
const VARIABLE_FONTS = [
  {
    family: "Inter Variable",
    name: "Inter",
    pkg: "@fontsource-variable/inter",
    stem: "inter",
    weights: "100 900",
    subsets: ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"],
  },
  {
    family: "Sora Variable",
    name: "Sora",
    pkg: "@fontsource-variable/sora",
    stem: "sora",
    weights: "100 800",
    subsets: ["latin-ext", "latin"],
  },
];

const TITLE_VARIABLE_FONTS = [
  { family: "Montserrat", pkg: "@fontsource-variable/montserrat", weights: "100 900" },
  { family: "Oswald", pkg: "@fontsource-variable/oswald", weights: "200 700" },
  { family: "Playfair Display", pkg: "@fontsource-variable/playfair-display", weights: "400 900" },
  { family: "Dancing Script", pkg: "@fontsource-variable/dancing-script", weights: "400 700" },
  { family: "Caveat", pkg: "@fontsource-variable/caveat", weights: "400 700" },
];

const STATIC_FONTS = [
  { family: "Poppins", pkg: "@fontsource/poppins", weights: [400, 700] },
  { family: "Abril Fatface", pkg: "@fontsource/abril-fatface", weights: [400] },
  { family: "Anton", pkg: "@fontsource/anton", weights: [400] },
  { family: "Archivo Black", pkg: "@fontsource/archivo-black", weights: [400] },
  { family: "Bebas Neue", pkg: "@fontsource/bebas-neue", weights: [400] },
  { family: "DM Serif Display", pkg: "@fontsource/dm-serif-display", weights: [400] },
  { family: "Lobster", pkg: "@fontsource/lobster", weights: [400] },
  { family: "Pacifico", pkg: "@fontsource/pacifico", weights: [400] },
];

function fontFace({ family, file, weight, range }) {
  return [
    "@font-face {",
    `  font-family: "${family}";`,
    "  font-style: normal;",
    "  font-display: swap;",
    `  font-weight: ${weight};`,
    `  src: url("./${file}") format("woff2");`,
    range ? `  unicode-range: ${range};` : null,
    "}",
  ]
    .filter((line) => line !== null)
    .join("\n");
}

function makeFonts() {
  const out = join(publicDir, "fonts");
  mkdirSync(out, { recursive: true });
  const faces = [];
  const licences = [];
  for (const font of VARIABLE_FONTS) {
    const dir = packageDir(font.pkg);
    const ranges = readJson(join(dir, "unicode.json"));
    for (const subset of font.subsets) {
      const file = `${font.stem}-${subset}-wght-normal.woff2`;
      copyFileSync(join(dir, "files", file), join(out, file));
      faces.push(fontFace({ family: font.family, file, weight: font.weights, range: ranges[subset] }));
    }
    licences.push({ name: font.name, text: readFileSync(join(dir, "LICENSE"), "utf8") });
  }
  for (const font of TITLE_VARIABLE_FONTS) {
    const dir = packageDir(font.pkg);
    const file = `${font.pkg.split("/")[1]}-latin-wght-normal.woff2`;
    copyFileSync(join(dir, "files", file), join(out, file));
    faces.push(fontFace({ family: font.family, file, weight: font.weights, range: readJson(join(dir, "unicode.json")).latin }));
    licences.push({ name: font.family, text: readFileSync(join(dir, "LICENSE"), "utf8") });
  }
  for (const font of STATIC_FONTS) {
    const dir = packageDir(font.pkg);
    const stem = font.pkg.split("/")[1];
    const ranges = readJson(join(dir, "unicode.json"));
    for (const weight of font.weights) {
      const file = `${stem}-latin-${weight}-normal.woff2`;
      copyFileSync(join(dir, "files", file), join(out, file));
      faces.push(fontFace({ family: font.family, file, weight, range: ranges.latin }));
    }
    licences.push({ name: font.family, text: readFileSync(join(dir, "LICENSE"), "utf8") });
  }
  writeFileSync(join(out, "fonts.css"), `${faces.join("\n\n")}\n`);
  const text = licences.map(({ name, text }) => `${name}\n${"=".repeat(name.length)}\n\n${text.trim()}\n`).join("\n\n");
  writeFileSync(join(out, "OFL-LICENCES.txt"), `The fonts built into Fennlow are used under the SIL Open Font License 1.1.\n\n${text}`);
  return readdirSync(out).filter((f) => f.endsWith(".woff2")).length;
}

// ---------------------------------------------------------------- stickers

// The sticker choice, by category, in the order the sticker panel shows them.
const CATEGORIES = [
  [
    "Smileys",
    63,
    "😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰😍🤩😘😋😛😜🤪😝🤑🤗🤭🤫🤔🤐🤨😐😑😶😏😒🙄😬😌😴😷🤒🤕🤢🤮🥵🥶🥴🤯🤠🥳😎🤓🧐😕😟😮😲😳🥺😢😭😱😡🤬",
  ],
  ["People", 31, "👋🤚✋🖖👌🤌🤏🤞🤟🤘🤙👈👉👆👇👍👎✊👊👏🙌👐🤲🤝🙏💪👀🧠👶🧑🧓"],
  ["Animals and nature", 43, "🐶🐱🐭🐹🐰🦊🐻🐼🐨🐯🦁🐮🐷🐸🐵🐔🐧🐤🦆🦅🦉🐺🐴🦄🐝🦋🐞🐢🐙🐠🐬🐳🦈🌵🌲🌴🌱🍀🍁🌷🌹🌸🌻"],
  ["Food and drink", 38, "🍎🍐🍊🍋🍌🍉🍇🍓🍒🍑🥭🍍🥥🥝🍅🥑🥦🌽🥕🥐🍞🧀🍳🥞🍔🍟🍕🌮🍣🍜🍩🍪🎂🧁🍫🍿🍹🥂"],
  ["Travel and places", 34, "🚗🚕🚌🚓🚑🚒🚲🛴🛵🚂🚀🛸🚁⛵🚤⚓🗽🗼🏰🎡🎢🌋🏠🌃🌅🌄🌉🌍🌞🌙🌈🔥🌊⛄"],
  ["Activities", 29, "⚽🏀🏈⚾🎾🏐🏓🏸🥊⛳🎿🏂🏆🥇🎯🎮🎲🧩🎨🎬🎤🎧🎸🎹🥁🎺🎉🎈🎁"],
  ["Objects", 50, "📱💻💾💿📷📸📹🎥🎞📞📺📻🎙⏰⌛💡🔦🕯💸💵💰💳💎🔧🔨🔑🔒🔓🧲💊🧸🛍🎀📦📝📌📎📚📖🔖📅📊📈📉🔔🔍👓👑🧢👟"],
  ["Symbols", 27, "🧡💛💚💙💜🖤🤍💔💕💖💯💢💥💫💦💨💬💭💤✨⭐🌟⚡✅❌❓❗"],
];

const SETS = [
  {
    set: "twemoji",
    name: "Twemoji",
    licence: "CC BY 4.0",
    pkg: "@iconify-json/twemoji",
    attribution: "Twemoji by Twitter, Inc and other contributors, licensed under CC BY 4.0",
    licenceText: [
      "Twemoji",
      "",
      "Copyright 2019 Twitter, Inc and other contributors; graphics maintained by jdecked and contributors.",
      "",
      "The graphics are licensed under the Creative Commons Attribution 4.0 International licence (CC BY 4.0):",
      "https://creativecommons.org/licenses/by/4.0/",
      "",
      "Fennlow shows them unchanged as stickers.",
    ].join("\n"),
  },
  {
    set: "fluent",
    name: "Fluent Emoji",
    licence: "MIT",
    pkg: "@iconify-json/fluent-emoji",
    // Older Unicode names that this set still uses.
    renames: { "smiling-face-with-open-hands": "hugging-face", "enraged-face": "pouting-face" },
    attribution: "Fluent Emoji by Microsoft Corporation, licensed under the MIT License",
    licenceText: [
      "Fluent Emoji",
      "",
      "MIT License",
      "",
      "Copyright (c) Microsoft Corporation.",
      "",
      "Permission is hereby granted, free of charge, to any person obtaining a copy",
      'of this software and associated documentation files (the "Software"), to deal',
      "in the Software without restriction, including without limitation the rights",
      "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell",
      "copies of the Software, and to permit persons to whom the Software is",
      "furnished to do so, subject to the following conditions:",
      "",
      "The above copyright notice and this permission notice shall be included in all",
      "copies or substantial portions of the Software.",
      "",
      'THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR',
      "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,",
      "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE",
      "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER",
      "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,",
      "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE",
      "SOFTWARE.",
    ].join("\n"),
  },
];

function stickerIds() {
  const seen = new Set();
  const list = [];
  for (const [category, count, emoji] of CATEGORIES) {
    const ids = Array.from(emoji).map((c) => c.codePointAt(0).toString(16));
    if (ids.length !== count) throw new Error(`${category} has ${ids.length} stickers, not ${count}.`);
    for (const id of ids) {
      if (seen.has(id)) throw new Error(`Sticker ${id} is listed twice.`);
      seen.add(id);
      list.push({ id, category });
    }
  }
  return list;
}

function svgOf(iconSet, name) {
  let icon = iconSet.icons[name];
  let key = name;
  while (!icon && iconSet.aliases?.[key]) {
    key = iconSet.aliases[key].parent;
    icon = iconSet.icons[key];
  }
  if (!icon) return null;
  const left = icon.left ?? iconSet.left ?? 0;
  const top = icon.top ?? iconSet.top ?? 0;
  const width = icon.width ?? iconSet.width ?? 16;
  const height = icon.height ?? iconSet.height ?? 16;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${left} ${top} ${width} ${height}">${icon.body}</svg>\n`;
}

function makeStickers() {
  const stickers = stickerIds();
  // Names and keywords from the Unicode data; pictures are looked up by the same names in both sets.
  const names = new Map(readJson(join(packageDir("emojibase-data"), "en/data.json")).map((e) => [e.hexcode.toLowerCase(), e]));
  const chars = readJson(join(packageDir("@iconify-json/twemoji"), "chars.json"));
  const out = join(publicDir, "stickers");
  const summary = [];
  for (const s of SETS) {
    const dir = join(out, s.set);
    mkdirSync(dir, { recursive: true });
    const iconSet = readJson(join(packageDir(s.pkg), "icons.json"));
    const entries = stickers.map(({ id, category }) => {
      const info = names.get(id) ?? names.get(`${id}-fe0f`);
      const iconName = chars[id] ?? chars[`${id}-fe0f`];
      const svg = iconName ? svgOf(iconSet, s.renames?.[iconName] ?? iconName) : null;
      if (!info || !svg) throw new Error(`Sticker ${id} is missing from ${s.name}.`);
      writeFileSync(join(dir, `${id}.svg`), svg);
      const label = info.label.replace(/^\w/, (c) => c.toUpperCase());
      return { id, name: label, keywords: info.tags ?? label.toLowerCase().split(/\s+/), category };
    });
    writeFileSync(
      join(dir, "index.json"),
      `${JSON.stringify({ set: s.set, name: s.name, licence: s.licence, attribution: s.attribution, stickers: entries })}\n`,
    );
    writeFileSync(join(dir, "LICENSE.txt"), `${s.licenceText}\n`);
    summary.push({ set: s.set, name: s.name, licence: s.licence, count: entries.length });
  }
  writeFileSync(join(out, "index.json"), `${JSON.stringify({ sets: summary })}\n`);
  return stickers.length;
}

// ---------------------------------------------------------------- transitions

// The gl-transitions shaders, one file per transition under the collection's name; the
// preview compiles them when a transition needs them.
function makeTransitions() {
  const dir = join(packageDir("gl-transitions"), "transitions");
  const out = join(publicDir, "transitions");
  mkdirSync(out, { recursive: true });
  const files = readdirSync(dir).filter((f) => f.endsWith(".glsl"));
  for (const f of files) copyFileSync(join(dir, f), join(out, f));
  copyFileSync(join(packageDir("gl-transitions"), "LICENSE"), join(out, "LICENSE.txt"));
  return files.length;
}

// Start clean so that nothing stale ships inside the executable.
for (const entry of readdirSync(publicDir)) {
  if (entry !== ".keep") rmSync(join(publicDir, entry), { recursive: true, force: true });
}
const fonts = makeFonts();
const stickers = makeStickers();
const shaders = makeTransitions();
console.log(`page data: ${fonts} fonts, ${stickers} stickers in each of ${SETS.length} sets, ${shaders} transition shaders`);

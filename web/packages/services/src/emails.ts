// E-mail addresses as accounts know them. Two spellings that show alike are one address: they are
// compared after compatibility composition (NFKC: fullwidth and mathematical letters become plain
// ones), case folding, and with the characters that show nothing (zero-width joiner and space,
// soft hyphen and the like) taken out. A new address whose look could still pass for another's
// is refused: letters of two alphabets in one part (a Cyrillic "а" among Latin letters), an
// accent mark on no letter of its own, or an empty part (a dot at the end).

const EMAIL_MAX = 254;
const NOT_AN_ADDRESS = "That doesn't look like an email address.";
const SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const IGNORABLE = /\p{Default_Ignorable_Code_Point}/gu;
// Capital İ folds to "i" and a combining dot above, which shows as "i" alone.
const DOT_ON_DOTTED = /(\p{Soft_Dotted})\u0307/gu;

/** The form addresses are compared in. */
export function normaliseEmail(email: string): string {
  const seen = email.normalize("NFKC").replace(IGNORABLE, "").normalize("NFKC");
  // Upper then lower case folds what lower case alone leaves apart ("ß" and "SS").
  const folded = seen.toUpperCase().toLowerCase().normalize("NFKC").replace(IGNORABLE, "").replace(DOT_ON_DOTTED, "$1");
  // A dot at the end names the same domain.
  return folded.trim().replace(/\.$/, "");
}

export function emailProblem(email: string): string | undefined {
  if (email.length === 0) return "Type your email address.";
  const seen = email.normalize("NFKC").replace(IGNORABLE, "").normalize("NFKC");
  if (email.length > EMAIL_MAX || !SHAPE.test(email) || !SHAPE.test(seen)) return NOT_AN_ADDRESS;
  const at = seen.indexOf("@");
  const parts = [...seen.slice(0, at).split("."), ...seen.slice(at + 1).split(".")];
  if (parts.some((part) => part === "")) return NOT_AN_ADDRESS;
  if (parts.some(hasStrayMark)) return "That email address has an accent mark that belongs to no letter.";
  if (parts.some(mixesScripts)) return "That email address mixes letters of different alphabets in one part.";
  return undefined;
}

const MARK = /^\p{M}$/u;
const LETTER = /^\p{L}$/u;
// Every accented letter of these scripts has a composed form of its own: a mark left beside one
// after composition is one that no language writes there.
const COMPOSED_SCRIPTS = /^[\p{sc=Latin}\p{sc=Greek}\p{sc=Cyrillic}]$/u;
const MARKS_ON_ONE_LETTER = 4;

/** A mark at the start of a part, after no letter, repeated, piled high, or where no letter takes it. */
function hasStrayMark(part: string): boolean {
  let base: string | undefined;
  let marks: string[] = [];
  for (const ch of part) {
    if (!MARK.test(ch)) {
      base = ch;
      marks = [];
      continue;
    }
    if (base === undefined || !LETTER.test(base) || COMPOSED_SCRIPTS.test(base)) return true;
    if (marks.includes(ch) || marks.length >= MARKS_ON_ONE_LETTER) return true;
    marks.push(ch);
  }
  return false;
}

// The scripts by their Unicode names; those this Node does not know are left out.
const SCRIPT_NAMES =
  "Adlam Ahom Anatolian_Hieroglyphs Arabic Armenian Avestan Balinese Bamum Bassa_Vah Batak Bengali Beria_Erfe Bhaiksuki Bopomofo " +
  "Brahmi Braille Buginese Buhid Canadian_Aboriginal Carian Caucasian_Albanian Chakma Cham Cherokee Chisoi Chorasmian Common " +
  "Coptic Cuneiform " +
  "Cypriot Cypro_Minoan Cyrillic Deseret Devanagari Dives_Akuru Dogra Duployan Egyptian_Hieroglyphs Elbasan Elymaic Ethiopic " +
  "Garay Georgian Glagolitic Gothic Grantha Greek Gujarati Gunjala_Gondi Gurmukhi Gurung_Khema Han Hangul Hanifi_Rohingya " +
  "Hanunoo Hatran Hebrew Hiragana Imperial_Aramaic Inherited Inscriptional_Pahlavi Inscriptional_Parthian Javanese Kaithi " +
  "Kannada Katakana Kawi Kayah_Li Kharoshthi Khitan_Small_Script Khmer Khojki Khudawadi Kirat_Rai Lao Latin Lepcha Limbu " +
  "Linear_A Linear_B Lisu Lycian Lydian Mahajani Makasar Malayalam Mandaic Manichaean Marchen Masaram_Gondi Medefaidrin " +
  "Meetei_Mayek Mende_Kikakui Meroitic_Cursive Meroitic_Hieroglyphs Miao Modi Mongolian Mro Multani Myanmar Nabataean " +
  "Nag_Mundari Nandinagari New_Tai_Lue Newa Nko Nushu Nyiakeng_Puachue_Hmong Ogham Ol_Chiki Ol_Onal Old_Hungarian Old_Italic " +
  "Old_North_Arabian Old_Permic Old_Persian Old_Sogdian Old_South_Arabian Old_Turkic Old_Uyghur Oriya Osage Osmanya " +
  "Pahawh_Hmong Palmyrene Pau_Cin_Hau Phags_Pa Phoenician Psalter_Pahlavi Rejang Runic Samaritan Saurashtra Sharada Shavian " +
  "Siddham Sidetic SignWriting Sinhala Sogdian Sora_Sompeng Soyombo Sundanese Sunuwar Syloti_Nagri Syriac Tagalog Tagbanwa Tai_Le " +
  "Tai_Tham Tai_Viet Tai_Yo Takri Tamil Tangsa Tangut Telugu Thaana Thai Tibetan Tifinagh Tirhuta Todhri Tolong_Siki Toto " +
  "Tulu_Tigalari Ugaritic " +
  "Unknown Vai Vithkuqi Wancho Warang_Citi Yezidi Yi Zanabazar_Square";

const SCRIPTS = SCRIPT_NAMES.split(" ").flatMap((name) => {
  try {
    return [{ name, test: new RegExp(`^\\p{scx=${name}}$`, "u") }];
  } catch {
    return [];
  }
});

// Japanese writes Han, Hiragana and Katakana together, Korean Han and Hangul, Chinese Han and
// Bopomofo: each pair counts as one writing system.
const WRITING_SYSTEMS: Record<string, string[]> = {
  Han: ["Japanese", "Korean", "Chinese"],
  Hiragana: ["Japanese"],
  Katakana: ["Japanese"],
  Hangul: ["Korean"],
  Bopomofo: ["Chinese"],
};

/** The scripts a character is written in (with the writing systems those make part of). */
function scriptsOf(ch: string): Set<string> {
  const names = SCRIPTS.filter((s) => s.test.test(ch)).map((s) => s.name);
  return new Set(names.flatMap((name) => [name, ...(WRITING_SYSTEMS[name] ?? [])]));
}

/** No one script (or writing system) holds all the letters of the part. */
function mixesScripts(part: string): boolean {
  let common: Set<string> | undefined;
  for (const ch of part) {
    const scripts = scriptsOf(ch);
    // Digits, punctuation and marks go with any script.
    if (scripts.size === 1 && (scripts.has("Common") || scripts.has("Inherited"))) continue;
    common = common === undefined ? scripts : new Set([...common].filter((s) => scripts.has(s)));
    if (common.size === 0) return true;
  }
  return false;
}

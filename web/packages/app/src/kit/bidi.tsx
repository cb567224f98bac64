// Names from outside (a project's, a file's, a folder's, an account's) set apart inside the
// program's own sentences. A name may hold direction marks (a right-to-left override, say);
// isolated, they reorder only the name, never the words, full stop or button after it.
import type { ReactNode } from "react";

const FIRST_STRONG_ISOLATE = "\u2068";
const POP_ISOLATE = "\u2069";
const ISOLATE_OPENERS = "\u2066\u2067\u2068";

/** The name without the isolate ends it does not open itself: one would end the isolation around it early. */
function balanced(name: string): string {
  let depth = 0;
  let out = "";
  for (const ch of name) {
    if (ISOLATE_OPENERS.includes(ch)) depth++;
    else if (ch === POP_ISOLATE) {
      if (depth === 0) continue;
      depth--;
    }
    out += ch;
  }
  return out;
}

/** An outside name as it goes into a sentence held as text (toasts, task labels, tooltips). */
export function isolate(name: string): string {
  return FIRST_STRONG_ISOLATE + balanced(name) + POP_ISOLATE;
}

/** An outside name inside a sentence written as markup. */
export function Name({ children }: { children: string }) {
  return <bdi>{balanced(children)}</bdi>;
}

/**
 * A sentence made with `isolate`, shown with each name in an element of its own that isolates it
 * (the marks themselves left out, so the words read and copy as written).
 */
export function Sentence({ text }: { text: string }) {
  if (!text.includes(FIRST_STRONG_ISOLATE)) return <>{text}</>;
  const parts: ReactNode[] = [];
  let plain = "";
  let i = 0;
  const chars = Array.from(text);
  while (i < chars.length) {
    if (chars[i] !== FIRST_STRONG_ISOLATE) {
      plain += chars[i++];
      continue;
    }
    // The name runs to the isolate end that matches this opener (or to the end of the text).
    let depth = 1;
    let j = i + 1;
    for (; j < chars.length; j++) {
      if (ISOLATE_OPENERS.includes(chars[j])) depth++;
      else if (chars[j] === POP_ISOLATE && --depth === 0) break;
    }
    if (plain) parts.push(plain);
    plain = "";
    parts.push(<bdi key={parts.length}>{chars.slice(i + 1, j).join("")}</bdi>);
    i = j + 1;
  }
  if (plain) parts.push(plain);
  return <>{parts}</>;
}

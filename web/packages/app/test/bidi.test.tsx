import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { isolate, Name, Sentence } from "../src/kit/bidi";

const FSI = "\u2068";
const PDI = "\u2069";
const RLO = "\u202E";

describe("outside names in sentences", () => {
  it.each([
    ["a plain name", "Trip.mp4", `${FSI}Trip.mp4${PDI}`],
    ["a right-to-left override", `${RLO}gnp.exe.mp4`, `${FSI}${RLO}gnp.exe.mp4${PDI}`],
    // An isolate end of its own would close the isolation early and let the override run on.
    ["a stray isolate end before an override", `a${PDI}${RLO}b`, `${FSI}a${RLO}b${PDI}`],
    ["isolates of its own, kept whole", `x${FSI}y${PDI}z`, `${FSI}x${FSI}y${PDI}z${PDI}`],
    ["the empty name", "", `${FSI}${PDI}`],
  ])("isolates %s", (_, name, expected) => {
    expect(isolate(name)).toBe(expected);
  });

  it.each([
    ["a sentence without names", "Nothing to add.", "Nothing to add."],
    ["one name", `Moved 2 clips to ${isolate(`${RLO}sbin`)}.`, `Moved 2 clips to <bdi>${RLO}sbin</bdi>.`],
    ["two names", `${isolate("a")} and ${isolate(`b${PDI}`)}`, "<bdi>a</bdi> and <bdi>b</bdi>"],
    ["markup in a name, shown as text", `Adding ${isolate("<b>x</b>")}`, "Adding <bdi>&lt;b&gt;x&lt;/b&gt;</bdi>"],
  ])("shows %s with each name in an isolating element", (_, text, html) => {
    expect(renderToStaticMarkup(<Sentence text={text} />)).toBe(html);
  });

  it("isolates a name written into markup", () => {
    expect(renderToStaticMarkup(<Name>{`a${PDI}${RLO}b`}</Name>)).toBe(`<bdi>a${RLO}b</bdi>`);
  });
});

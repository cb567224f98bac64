// Keys and clicks reach the page in the order they were given, however busy the page is: text
// typed into the title's field just before a click elsewhere ends up in the field, and none of it
// runs as a shortcut. The web view hands keys on one at a time while a click goes at once, so on a
// lagging page the click used to move the focus before the last keys came, which then played,
// switched snapping off, changed the tool and set marks.
import { describe, expect, it } from "vitest";
import { lastLine, makeHome, PAGE_HELPERS, probePath, Program, x } from "./program";
import { tidyUp } from "./tidy";
import { titledProject } from "./viewer_page";

const TYPED = "Signout journey";
const { homes, programs } = tidyUp();

const INIT = `localStorage.setItem("fennlow.prefs", JSON.stringify({ autosaveSeconds: 300, saveOnBlur: false }));
localStorage.setItem("fennlow.workspace", "dadurid");
window.__FENNLOW_E2E__ = true;`;

// The page's side: opens the project from Recent, selects its title and tells the test where the
// title's text field and the ruler are. Each key, and each move of the mouse, then holds the
// page's thread for a while, as on a loaded machine. Once the ruler has been clicked and no key has
// come for a second, it answers what the title holds and what the shortcuts would have changed.
const pageScript = (lag: { key: number; up: number }) => `
${PAGE_HELPERS}
(await until(() => document.querySelector(".recent-card"), "the recent project")).click();
const hooks = await until(() => window.__fennlowViewer, "the editor");
const store = hooks.store;
const title = () => store.getState().project?.tracks.flatMap((t) => t.clips).find((c) => c.text);
store.setState({ selection: [(await until(title, "the title")).id] });
const field = await until(() => document.querySelector('textarea[aria-label="Edit text"]'), "the title's text field");
field.scrollIntoView({ block: "center" });
const ruler = await until(() => document.querySelector(".tl-ruler"), "the ruler");
await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
const centre = (r) => [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
const r = ruler.getBoundingClientRect();
let clicks = 0;
let lastKey = performance.now();
window.addEventListener("mousedown", (e) => { if (ruler.contains(e.target)) clicks += 1; }, true);
const hold = (ms) => {
  const end = performance.now() + ms;
  while (performance.now() < end);
};
window.addEventListener("keydown", () => {
  hold(${lag.key});
  lastKey = performance.now();
}, true);
window.addEventListener("mouseup", () => hold(${lag.up}), true);
await tell("page-places", { field: centre(field.getBoundingClientRect()), ruler: centre({ left: r.left, top: r.top, width: r.width / 2, height: r.height }) });
await until(() => clicks === 2 && performance.now() - lastKey > 1000, "the second click on the ruler, after the keys");
const s = store.getState();
return { text: title().text.text, snapping: s.snapping, tool: s.tool, playing: s.playing, inPoint: s.inPoint, outPoint: s.outPoint };`;

describe.skipIf(!process.env.DISPLAY)("keys and clicks in the desktop window", () => {
  // The ruler is clicked, then the field; Ctrl+A and the text follow, and the ruler is clicked
  // again. Keys: the page takes 100 ms for each while they come every 40 ms, so the last click
  // comes long before the last keys. Releases: the page takes 400 ms for the ruler's, so the click
  // into the field waits behind it in the web view while the keys typed after it would not.
  it.each([
    ["keys typed just before a click elsewhere", { key: 100, up: 0 }],
    ["keys typed just after the click into the field", { key: 0, up: 400 }],
  ])("%s end up in the field, on a lagging page", { timeout: 300_000 }, async (_what, lag) => {
    const home = makeHome();
    homes.push(home);
    await titledProject(home);
    const app = new Program(probePath, home, { FENNLOW_PROBE_INIT: INIT, FENNLOW_PROBE_SCRIPT: pageScript(lag) });
    programs.push(app);

    const places = JSON.parse((await app.line("event page-places ", 180_000)).slice("event page-places ".length)) as Record<
      "field" | "ruler",
      number[]
    >;
    const [vx, vy] = await lastLine<number[]>(app, "web-view ", () => true, "the page on the screen");
    const id = x("xdotool", "search", "--onlyvisible", "--name", "^Fennlow$").trim().split("\n")[0];
    x("xdotool", "windowfocus", "--sync", id);
    const click = ([px, py]: number[]) => x("xdotool", "mousemove", String(vx + px), String(vy + py), "click", "1");
    click(places.ruler);
    click(places.field);
    x("xdotool", "key", "ctrl+a");
    x("xdotool", "type", "--delay", "40", TYPED);
    click(places.ruler);

    const answer = JSON.parse((await app.line("probe ", 120_000)).slice("probe ".length));
    expect(answer).toEqual({ text: TYPED, snapping: true, tool: "select", playing: false, inPoint: null, outPoint: null });
  });
});

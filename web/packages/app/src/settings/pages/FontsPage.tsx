// Settings, Fonts: the families titles can use, each with a switch that keeps it in the font
// pickers or leaves it out, and the import of font files or a folder of them.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { cssFontFamily, mergeFonts, type FontInfo } from "@fennlow/engine";
import { fontManager } from "@fennlow/preview";
import { errorMessage } from "../../backend/errors";
import { reloadCatalogueList } from "../../catalogue/catalogue";
import { Button } from "../../kit/Button";
import { SearchField, Switch } from "../../kit/controls";
import { afterDrawnWhenIdle } from "../../kit/idle";
import { toast } from "../../kit/toast";
import { prefsStore, set_pref, usePrefs } from "../../prefs/prefs";
import { FONT_SOURCE_LABEL, fontRows, fonts, fontStatus, keptFontRows, withFontShown, type FontRow } from "../logic";
import { Group } from "../parts";

const SOURCE: Record<FontInfo["origin"], FontRow["source"]> = {
  bundled: "bundled",
  system: "system",
  imported: "local",
  fontsource: "library",
};

function asRows(list: readonly FontInfo[]): FontRow[] {
  return list.map((f) => ({ family: f.family, source: SOURCE[f.origin], installed: f.origin !== "fontsource" }));
}

// The list, kept for the page's lifetime under one key and loaded again after an import. The
// computer's and the user's fonts come first; the public catalogue, which may be slow to reach,
// is merged in when the font manager has it.
type Listener = () => void;
let list: FontRow[] | null = null;
let loading: Promise<void> | null = null;
const listeners = new Set<Listener>();
// The rows drawn stay the same objects when a later answer lists them alike: the catalogue's
// arrival, just after the page's first frame, built every row again.
const publish = (next: FontRow[]) => {
  const kept = keptFontRows(list, next);
  if (kept === list) return;
  list = kept;
  listeners.forEach((l) => l());
};

/**
 * The shipped, the user's and the computer's families, read afresh and shown as soon as they are
 * known; the font manager's own start shares this read.
 */
function loadLocal(): Promise<FontInfo[]> {
  const manager = fontManager();
  return manager.loadLocal({ refresh: true }).then(() => {
    const quick = mergeFonts(manager.bundled(), manager.importedInfo(), manager.systemInfo());
    if (list === null) publish(asRows(quick));
    return quick;
  });
}

/**
 * Loads the families the Fonts page lists, once, as the settings open: with thousands of them
 * the answer took longer than drawing the page that shows it, and reading and merging the
 * catalogue and the font manager's lists on the page's first visit held its first frames.
 */
export function prefetchFonts(): void {
  if (!loading) void reloadFonts();
}

function load(): Promise<void> {
  const manager = fontManager();
  const local = loadLocal();
  // After the fresh read too, where the manager had started before.
  const full = Promise.all([local, manager.init()]).then(() => manager.all());
  return Promise.all([local, full]).then(
    ([quick, all]) => publish(asRows(mergeFonts(quick, all))),
    () => undefined,
  );
}

function reloadFonts(): Promise<void> {
  loading = load();
  return loading;
}

function useFontList(): FontRow[] | null {
  useEffect(() => {
    if (!loading) void reloadFonts();
  }, []);
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => list,
  );
}

/** A row's height in pixels; the list places rows by it (the stylesheet gives rows that height). */
const ROW_HEIGHT = 44;
/** Rows built beyond each edge of the view: a screenful, so that scrolling and Tab meet built rows. */
const OVERSCAN = 16;
/**
 * Where the list starts at the least, in pixels below the window's top: the page bar, the page's
 * title and its tools come first. The rows of the first frame are those below it.
 */
const LIST_TOP = 150;

/**
 * The rows [first, end) within the window's height of the list's place on screen, and `overscan`
 * rows on each side. Whichever box scrolls the list, what shows of it lies within the window.
 */
function rowsInView(list: Element, count: number, overscan: number): [number, number] {
  const top = list.getBoundingClientRect().top;
  const first = Math.max(0, Math.floor(-top / ROW_HEIGHT) - overscan);
  const end = Math.min(count, Math.ceil((window.innerHeight - top) / ROW_HEIGHT) + overscan);
  return [Math.min(first, end), end];
}

/**
 * Builds only the rows in and near the view, each in its own face: with hundreds of families
 * on the computer, building, styling and matching a face for every row was most of the page's
 * cost, while a person sees a screenful. The list keeps its full height, so the scroll bar and
 * scrolling reach every family; Tab goes on into the next row, which scrolls it into view.
 */
function useRowsInView(count: number) {
  const list = useRef<HTMLUListElement>(null);
  // At first, the rows that fill the window below the list's least top, when it is scrolled to its
  // start; where the list starts higher, the layout effect below adds the rows the view needs.
  const [range, setRange] = useState<[number, number]>(() => [
    0,
    Math.min(count, Math.ceil(Math.max(0, window.innerHeight - LIST_TOP) / ROW_HEIGHT)),
  ]);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const update = () => {
      const next = rowsInView(el, count, OVERSCAN);
      setRange((old) => (next[0] === old[0] && next[1] === old[1] ? old : next));
    };
    // The first frame builds the rows in view only (those built already, unless the list was
    // scrolled); the screenful around them follows once that frame is drawn.
    const [first, end] = rowsInView(el, count, 0);
    setRange((old) => (first >= old[0] && end <= old[1] ? old : [first, end]));
    const later = afterDrawnWhenIdle(update);
    // Scroll events do not bubble: caught on their way down, from whichever box scrolls.
    window.addEventListener("scroll", update, { capture: true, passive: true });
    window.addEventListener("resize", update);
    // Focus scrolls its row into view at once: the rows after it are built before the next key.
    el.addEventListener("focusin", update);
    return () => {
      later();
      window.removeEventListener("scroll", update, { capture: true });
      window.removeEventListener("resize", update);
      el.removeEventListener("focusin", update);
    };
  }, [count]);
  return { list, first: range[0], end: Math.min(range[1], count) };
}

/**
 * Families whose own face the list has drawn in this run. Matching a family among the installed
 * fonts and loading its face is the row's costly part (hundreds of milliseconds for a screenful
 * among thousands of fonts), and a face once drawn is kept by the web view: rows of these families
 * take their face at once, the others draw in the interface's face first (see `useFaces`).
 */
const faced = new Set<string>();

/**
 * Gives the built rows their own faces a screenful at a time once the page is drawn, the rows in
 * view first: the names show at once in the interface's face and their previews follow, each step
 * in idle time so that scrolling, typing and clicks go between. Answers whether a row's family
 * shows in its face.
 */
function useFaces(rows: FontRow[], first: number, end: number, list: RefObject<HTMLUListElement | null>) {
  const [, setStep] = useState(0);
  useEffect(() => {
    const waiting: number[] = [];
    for (let i = first; i < end; i++) if (!faced.has(rows[i].family)) waiting.push(i);
    if (waiting.length === 0) return;
    return afterDrawnWhenIdle(() => {
      // The rows in view, then those around it; a screenful per step.
      const top = list.current?.getBoundingClientRect().top ?? 0;
      const screen = Math.max(1, Math.ceil(window.innerHeight / ROW_HEIGHT));
      const inView = (i: number) => top + (i + 1) * ROW_HEIGHT > 0 && top + i * ROW_HEIGHT < window.innerHeight;
      const next = [...waiting.filter(inView), ...waiting.filter((i) => !inView(i))].slice(0, screen);
      for (const i of next) faced.add(rows[i].family);
      setStep((n) => n + 1);
    });
  });
  return (family: string) => faced.has(family);
}

const FontLine = memo(function FontLine({
  row,
  shown,
  face,
  index,
  count,
  cut,
}: {
  row: FontRow;
  shown: boolean;
  /** Drawn in its own face; else in the interface's until its turn comes. */
  face: boolean;
  index: number;
  count: number;
  /** The first row built below rows that are not: it draws the line above itself. */
  cut: boolean;
}) {
  useEffect(() => {
    // The computer's families draw by name; the shipped and imported ones load first (once each).
    if (face && (row.source === "bundled" || row.source === "local"))
      void fontManager()
        .load(row.family)
        .catch(() => false);
  }, [row, face]);
  return (
    <li className={"font-row" + (cut ? " font-row--cut" : "")} aria-posinset={index + 1} aria-setsize={count}>
      <span className="font-row__family" style={face ? { fontFamily: cssFontFamily(row.family) + ", var(--fen-font)" } : undefined}>
        {row.family}
      </span>
      <span className="font-row__source">{FONT_SOURCE_LABEL[row.source]}</span>
      <Switch
        checked={shown}
        label={`Show ${row.family}`}
        onChange={(on) => set_pref("hiddenFonts", withFontShown(prefsStore.getState().hiddenFonts, row.family, on))}
      />
    </li>
  );
});

/** The rows, built only near the view (see `useRowsInView`), given their faces by `useFaces`. */
function FontList({ rows, hidden }: { rows: FontRow[]; hidden: ReadonlySet<string> }) {
  const { list, first, end } = useRowsInView(rows.length);
  const hasFace = useFaces(rows, first, end, list);
  return (
    <ul
      ref={list}
      className="font-rows"
      aria-label="Fonts"
      style={{ paddingTop: first * ROW_HEIGHT, paddingBottom: (rows.length - end) * ROW_HEIGHT }}
    >
      {rows.slice(first, end).map((row, i) => (
        <FontLine
          key={row.family}
          row={row}
          shown={!hidden.has(row.family)}
          face={hasFace(row.family)}
          index={first + i}
          count={rows.length}
          cut={i === 0 && first > 0}
        />
      ))}
    </ul>
  );
}

export function FontsPage() {
  const all = useFontList();
  const hidden = usePrefs((p) => p.hiddenFonts);
  const [query, setQuery] = useState("");
  const [busy, setBusy] = useState(false);
  const rows = useMemo(() => (all ? fontRows(all, query) : null), [all, query]);
  const hiddenSet = useMemo(() => new Set(hidden), [hidden]);

  const add = async (folder: boolean) => {
    setBusy(true);
    try {
      const outcomes = folder ? await fontManager().importFolder() : await fontManager().importFonts();
      if (outcomes.length === 0) return;
      const added = outcomes.filter((o) => "font" in o).length;
      await reloadFonts();
      // The editor's font pickers read their own lists: they offer the new families too.
      reloadCatalogueList("fonts*");
      const failed = outcomes.find((o) => "error" in o);
      if (added === 0 && failed && "error" in failed) toast(failed.error.message, { tone: "error" });
      else toast(`${fonts(added)} added.`);
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className="settings-tools">
        <SearchField value={query} onChange={setQuery} placeholder="Search your fonts" />
        <span className="settings-tools__status">{all ? fontStatus(all) : ""}</span>
        {busy && <span className="settings-spinner" role="status" aria-label="Adding fonts" />}
        <Button size="s" icon="import" disabled={busy} onClick={() => void add(false)}>
          {busy ? "Adding" : "Import fonts"}
        </Button>
        <Button size="s" icon="folder" disabled={busy} onClick={() => void add(true)}>
          Add a fonts folder
        </Button>
      </div>
      <Group>
        {rows === null ? (
          <ul className="font-rows" aria-busy="true">
            {Array.from({ length: 6 }, (_, i) => (
              <li key={i} className="font-row font-row--empty">
                <span className="fen-skeleton" />
              </li>
            ))}
          </ul>
        ) : (
          <FontList rows={rows} hidden={hiddenSet} />
        )}
      </Group>
    </>
  );
}

// Settings, Fonts: the families titles can use, each with a switch that keeps it in the font
// pickers or leaves it out, and the import of font files or a folder of them.
import { memo, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { importedFontInfo, mergeFonts, systemFontInfo, type FontInfo, type ImportedFont } from "@fennlow/engine";
import { fontManager } from "@fennlow/preview";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { Button } from "../../kit/Button";
import { SearchField, Switch } from "../../kit/controls";
import { toast } from "../../kit/toast";
import { prefsStore, set_pref, usePrefs } from "../../prefs/prefs";
import { FONT_SOURCE_LABEL, fontRows, fonts, fontStatus, withFontShown, type FontRow } from "../logic";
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
const publish = (next: FontRow[]) => {
  list = next;
  listeners.forEach((l) => l());
};

function load(): Promise<void> {
  const manager = fontManager();
  const bundled = manager.bundled();
  const local = Promise.all([
    backend.fontsImported().catch(() => []) as Promise<ImportedFont[]>,
    backend.fontsSystem().catch(() => []),
  ]).then(([imported, system]) => {
    const quick = mergeFonts(bundled, importedFontInfo(imported), systemFontInfo(system));
    if (list === null) publish(asRows(quick));
    return quick;
  });
  const full = manager.init().then(() => manager.all());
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

/**
 * Tells rows once they come within a screen of the list's view. A row draws its name in its own
 * face only then: each face is looked up among the computer's fonts and read, and with a few
 * hundred rows that is most of the page's cost, while a person sees a screenful.
 */
class NearView {
  private observer: IntersectionObserver | null = null;
  private readonly waiting = new Map<Element, () => void>();

  watch(el: Element, near: () => void): () => void {
    if (typeof IntersectionObserver === "undefined") {
      near();
      return () => undefined;
    }
    this.observer ??= new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          const done = this.waiting.get(e.target);
          this.forget(e.target);
          done?.();
        }
      },
      { root: scroller(el), rootMargin: "100% 0px" },
    );
    this.waiting.set(el, near);
    this.observer.observe(el);
    return () => this.forget(el);
  }

  private forget(el: Element): void {
    this.waiting.delete(el);
    this.observer?.unobserve(el);
  }

  stop(): void {
    this.observer?.disconnect();
    this.waiting.clear();
  }
}

/** The nearest ancestor that scrolls vertically; null for the window. */
function scroller(el: Element): Element | null {
  for (let at = el.parentElement; at; at = at.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(at).overflowY)) return at;
  }
  return null;
}

const FontLine = memo(function FontLine({ row, shown, nearView }: { row: FontRow; shown: boolean; nearView: NearView }) {
  const line = useRef<HTMLLIElement>(null);
  const [near, setNear] = useState(false);
  useEffect(() => nearView.watch(line.current!, () => setNear(true)), [nearView]);
  useEffect(() => {
    // The computer's families draw by name; the shipped and imported ones load first.
    if (near && (row.source === "bundled" || row.source === "local"))
      void fontManager()
        .load(row.family)
        .catch(() => false);
  }, [row, near]);
  return (
    <li ref={line} className="font-row">
      <span
        className="font-row__family"
        style={near ? { fontFamily: `"${row.family.replace(/["\\]/g, "")}", var(--fen-font)` } : undefined}
      >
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

export function FontsPage() {
  const all = useFontList();
  const hidden = usePrefs((p) => p.hiddenFonts);
  const [query, setQuery] = useState("");
  const [busy, setBusy] = useState(false);
  const rows = useMemo(() => (all ? fontRows(all, query) : null), [all, query]);
  const hiddenSet = useMemo(() => new Set(hidden), [hidden]);
  const [nearView] = useState(() => new NearView());
  useEffect(() => () => nearView.stop(), [nearView]);

  const add = async (folder: boolean) => {
    setBusy(true);
    try {
      const outcomes = folder ? await fontManager().importFolder() : await fontManager().importFonts();
      if (outcomes.length === 0) return;
      const added = outcomes.filter((o) => "font" in o).length;
      await reloadFonts();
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
          <ul className="font-rows" aria-label="Fonts">
            {rows.map((row) => (
              <FontLine key={row.family} row={row} shown={!hiddenSet.has(row.family)} nearView={nearView} />
            ))}
          </ul>
        )}
      </Group>
    </>
  );
}

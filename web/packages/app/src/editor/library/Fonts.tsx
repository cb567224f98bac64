// The Fonts tab: every family the font manager knows, searchable, each shown in its own face.
// An installed family goes onto the selected titles (or into a new title); a catalogue family is
// fetched first. The user's own font files are imported, one by one or a whole folder, and removed.
import { useMemo, useState, type ReactNode } from "react";
import { cssFontFamily, find_clip, update_clip, type Project } from "@fennlow/engine";
import { fontManager } from "@fennlow/preview";
import { errorMessage } from "../../backend/errors";
import { currentCatalogue, reloadCatalogueList, useCatalogueList, type FontEntry } from "../../catalogue/catalogue";
import { fontEntryOf } from "../../catalogue/fonts";
import { Icon } from "../../kit/Icon";
import { SearchField } from "../../kit/controls";
import { usePrefs } from "../../prefs/prefs";
import { withoutHidden } from "../inspector/fontChoices";
import { isolate } from "../../kit/bidi";
import { toast } from "../../kit/toast";
import { tooltipProps } from "../../kit/tooltip";
import { applyEdit, currentProject, useEditor } from "../store";
import { addTitle } from "./apply";

const CATEGORY_NAMES: Record<FontEntry["category"], string> = {
  sans: "Sans serif",
  serif: "Serif",
  display: "Display",
  script: "Handwriting",
  mono: "Monospace",
  other: "Other",
};

const SOURCE_NAMES: Record<FontEntry["source"], string> = {
  bundled: "Built in",
  library: "Free library",
  local: "Yours",
  system: "On this computer",
};

/** The selected clips that are titles. */
function selectedTitles(project: Project | null): string[] {
  if (!project) return [];
  return useEditor.getState().selection.filter((id) => find_clip(project, id)?.clip.text !== undefined);
}

/** Sets the family on the selected titles, or adds a title in it. */
function applyFamily(family: string): void {
  const ids = selectedTitles(currentProject());
  if (ids.length === 0) {
    addTitle("Your title", { font: family, size: 120, weight: 800 });
    return;
  }
  applyEdit(
    (p) =>
      ids.reduce((q, id) => {
        const text = find_clip(q, id)?.clip.text;
        return text ? update_clip(q, id, { text: { ...text, style: { ...text.style, font: family } } }) : q;
      }, p),
    "Text style",
  );
}

/** Words of the query that the family holds, in any case. */
export function fontMatches(font: Pick<FontEntry, "family">, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const family = font.family.toLowerCase();
  return words.every((w) => family.includes(w));
}

function FontRow({
  font,
  hasTitles,
  onGot,
  offered = true,
  children,
}: {
  font: FontEntry;
  hasTitles: boolean;
  onGot: () => void;
  /** False for a family hidden on the Fonts page: listed (to be removed) but not offered. */
  offered?: boolean;
  children?: ReactNode;
}) {
  const [getting, setGetting] = useState(false);
  const weights = font.weights.length === 1 ? "1 weight" : `${font.weights.length} weights`;
  const get = async () => {
    setGetting(true);
    const ok = await currentCatalogue()
      .loadFont(font.family)
      .catch(() => false);
    setGetting(false);
    if (ok) {
      toast(`${isolate(font.family)} is ready to use.`, { tone: "success" });
      onGot();
    } else toast(`${isolate(font.family)} couldn’t be downloaded.`, { tone: "error" });
  };
  const use = async () => {
    // Built-in, imported and system families load at once; drawing waits for the face.
    await currentCatalogue()
      .loadFont(font.family)
      .catch(() => false);
    applyFamily(font.family);
  };
  const tipOf = (name: string) =>
    font.installed ? (hasTitles ? `Use ${name} for the selected text` : `Add a title in ${name}`) : "Download this free font";
  // The name read out stays plain; the one shown in the tooltip is set apart from the words.
  const tip = tipOf(font.family);
  return (
    <li className="font-row" aria-label={font.family}>
      <span className="font-row__text">
        <span className="font-row__family" style={{ fontFamily: font.installed ? cssFontFamily(font.family) + ", system-ui" : undefined }}>
          {font.family}
        </span>
        <small className="font-row__details">{[CATEGORY_NAMES[font.category], weights, SOURCE_NAMES[font.source]].join(" · ")}</small>
      </span>
      {!offered ? null : font.installed ? (
        <button
          type="button"
          className="fen-btn fen-btn--secondary fen-btn--s"
          aria-label={tip}
          {...tooltipProps(tipOf(isolate(font.family)))}
          onClick={() => void use()}
        >
          <span>{hasTitles ? "Use" : "Add"}</span>
        </button>
      ) : (
        <button
          type="button"
          className="fen-btn fen-btn--secondary fen-btn--s"
          disabled={getting}
          aria-label={`Get ${font.family}`}
          {...tooltipProps(tipOf(isolate(font.family)))}
          onClick={() => void get()}
        >
          <Icon name="download" size={14} />
          <span>{getting ? "Getting" : "Get"}</span>
        </button>
      )}
      {children}
    </li>
  );
}

/** The user's own fonts: each goes onto the selected titles like any installed family, or is removed. */
function YourFonts({ hasTitles, hidden, onChange }: { hasTitles: boolean; hidden: readonly string[]; onChange: () => void }) {
  const { data } = useCatalogueList("fonts:yours", async () => {
    const fm = fontManager();
    await fm.init();
    return fm.yours().map((f) => fontEntryOf(f, true));
  });
  if (data.length === 0) return null;
  const remove = async (id: string, family: string) => {
    try {
      await fontManager().remove(id);
      toast(`${isolate(family)} removed.`);
      onChange();
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    }
  };
  return (
    <>
      <h3 className="lib-heading">Your fonts</h3>
      <ul className="font-list" aria-label="Your fonts">
        {data.map((f) => (
          <FontRow key={f.id} font={f} hasTitles={hasTitles} onGot={onChange} offered={withoutHidden([f], hidden).length > 0}>
            <button
              type="button"
              className="fen-btn fen-btn--ghost fen-btn--s"
              aria-label={`Remove ${f.family}`}
              onClick={() => void remove(f.id, f.family)}
            >
              <Icon name="trash" size={14} />
            </button>
          </FontRow>
        ))}
      </ul>
    </>
  );
}

export function FontsBrowser() {
  const { data, loading } = useCatalogueList<FontEntry>("fonts", () => currentCatalogue().fonts());
  const [query, setQuery] = useState("");
  const hasTitles = useEditor((s) => (s.project ? s.selection.some((id) => find_clip(s.project!, id)?.clip.text !== undefined) : false));
  const hidden = usePrefs((p) => p.hiddenFonts);
  // Families hidden on the Fonts settings page stay out of this picker too.
  const shown = useMemo(() => withoutHidden(data, hidden).filter((f) => fontMatches(f, query)), [data, query, hidden]);
  const refresh = () => reloadCatalogueList("fonts*");
  const importFonts = async (folder: boolean) => {
    try {
      const count = await currentCatalogue().importFonts(folder);
      if (count > 0) toast(count === 1 ? "1 font imported." : `${count} fonts imported.`, { tone: "success" });
      refresh();
    } catch (error) {
      toast(errorMessage(error), { tone: "error" });
    }
  };
  return (
    <div className="lib-browser" role="region" aria-label="Fonts">
      <SearchField value={query} onChange={setQuery} placeholder={data.length > 0 ? `Search ${data.length} fonts` : "Search fonts"} />
      <div className="lib-row">
        <button type="button" className="fen-btn fen-btn--secondary fen-btn--s" onClick={() => void importFonts(false)}>
          <Icon name="import" size={14} />
          <span>Import fonts</span>
        </button>
        <button type="button" className="fen-btn fen-btn--secondary fen-btn--s" onClick={() => void importFonts(true)}>
          <Icon name="folder" size={14} />
          <span>Import a folder</span>
        </button>
      </div>
      <YourFonts hasTitles={hasTitles} hidden={hidden} onChange={refresh} />
      {loading && data.length === 0 && <p className="lib-empty">Loading fonts</p>}
      <ul className="font-list" aria-label="All fonts">
        {shown.slice(0, 300).map((f) => (
          <FontRow key={f.id} font={f} hasTitles={hasTitles} onGot={refresh} />
        ))}
      </ul>
      {query.trim() !== "" && shown.length === 0 && <p className="lib-empty">{`No font called “${query.trim()}”.`}</p>}
    </div>
  );
}

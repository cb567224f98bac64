// The media browser's search, sort, view and link buttons, and the chips that filter by kind.
import { Icon } from "../../kit/Icon";
import { DropdownMenu, gap } from "../../kit/Menu";
import { SearchField, Segmented } from "../../kit/controls";
import { tooltipProps } from "../../kit/tooltip";
import { openLinkSheet } from "./sheets";
import { setMediaView, SORTS, useMediaView, type FilterId } from "./view";

export function BrowserToolbar({
  dense,
  query,
  onQuery,
  searchLabel,
}: {
  dense: boolean;
  query: string;
  onQuery: (q: string) => void;
  searchLabel: string;
}) {
  const view = useMediaView();
  const sortLabel = SORTS.find((s) => s.id === view.sort)?.label ?? "Date added";
  return (
    <div className="mb-toolbar">
      <SearchField value={query} onChange={onQuery} placeholder={searchLabel} />
      <DropdownMenu
        align="end"
        trigger={(open, toggle) => (
          <button
            type="button"
            className={`mb-tool${open ? " is-open" : ""}`}
            aria-label={`Sort by ${sortLabel.toLowerCase()}`}
            {...tooltipProps(`Sort by ${sortLabel.toLowerCase()}`)}
            onClick={toggle}
          >
            <Icon name="sort" size={16} />
          </button>
        )}
        items={() => [
          ...SORTS.map((s) => ({ label: s.label, checked: view.sort === s.id, onSelect: () => setMediaView({ sort: s.id }) })),
          gap,
          { label: "Reverse order", checked: view.descending, onSelect: () => setMediaView({ descending: !view.descending }) },
        ]}
      />
      <Segmented
        size="s"
        ariaLabel="Media view"
        value={view.view}
        options={[
          { value: "grid" as const, label: "Tiles" },
          { value: "list" as const, label: "List" },
        ]}
        onChange={(v) => setMediaView({ view: v })}
      />
      {dense && (
        <button
          type="button"
          className="mb-tool"
          aria-label="Import from a link"
          {...tooltipProps("Import from a link")}
          onClick={openLinkSheet}
        >
          <Icon name="link" size={16} />
        </button>
      )}
    </div>
  );
}

export function FilterChips({
  chips,
  chosen,
  onChoose,
}: {
  chips: readonly { id: FilterId; label: string }[];
  chosen: FilterId;
  onChoose: (id: FilterId) => void;
}) {
  return (
    <div className="mb-chips" role="group" aria-label="Show">
      {chips.map((c) => (
        <button
          key={c.id}
          type="button"
          className={`mb-chip${chosen === c.id ? " is-on" : ""}`}
          aria-pressed={chosen === c.id}
          onClick={() => onChoose(c.id)}
        >
          {c.label}
        </button>
      ))}
    </div>
  );
}

/** The list view's column headings; pressing one sorts by it, again reverses. */
export function ListHeadings() {
  const view = useMediaView();
  const heading = (id: (typeof SORTS)[number]["id"], text: string) => (
    <button
      type="button"
      className={`mb-heading${view.sort === id ? " is-current" : ""}`}
      onClick={() => setMediaView(view.sort === id ? { descending: !view.descending } : { sort: id, descending: false })}
    >
      {text}
      {view.sort === id && <Icon name={view.descending ? "chevron-up" : "chevron-down"} size={12} />}
    </button>
  );
  return (
    <div className="mb-headings">
      {heading("name", "Name")}
      {heading("duration", "Length")}
      <span className="mb-heading-format">{heading("size", "Format")}</span>
    </div>
  );
}

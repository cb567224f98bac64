// The dense media browser's footer: how many items are shown (and picked), a new bin, and the
// filter by colour label.
import { colour_labels, type AssetLabel } from "@fennlow/engine";
import { Icon } from "../../kit/Icon";
import { DropdownMenu } from "../../kit/Menu";
import { tooltipProps } from "../../kit/tooltip";

export type LabelFilter = "any" | AssetLabel | "none";

const labelName = (id: string) => colour_labels.find((l) => l.id === id)?.name ?? id;

export function BrowserFooter({
  footer,
  label,
  onLabel,
  onNewBin,
}: {
  footer: string;
  label: LabelFilter;
  onLabel: (label: LabelFilter) => void;
  onNewBin: () => void;
}) {
  return (
    <div className="mb-footer">
      <span className="mb-count">{footer}</span>
      <button type="button" className="mb-tool" aria-label="New bin" {...tooltipProps("New bin")} onClick={onNewBin}>
        <Icon name="folder" size={16} />
      </button>
      <DropdownMenu
        align="end"
        trigger={(open, toggle) => {
          const tip = label === "any" ? "Show one label" : `Showing ${labelName(label)}`;
          return (
            <button
              type="button"
              className={`mb-tool${label !== "any" ? " is-on" : ""}`}
              aria-label={tip}
              {...tooltipProps(tip)}
              onClick={toggle}
            >
              <Icon name="filter" size={16} />
            </button>
          );
        }}
        items={[
          { label: "Any label", checked: label === "any", onSelect: () => onLabel("any") },
          { label: "No label", checked: label === "none", onSelect: () => onLabel("none") },
          ...colour_labels
            .filter((l) => l.id !== "none")
            .map((l) => ({ label: l.name, checked: label === l.id, onSelect: () => onLabel(l.id) })),
        ]}
      />
    </div>
  );
}

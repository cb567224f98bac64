// The easy workspace's rail of shapes: one card per format, the project's own marked; a click
// changes the project's frame size as one step.
import { tooltipProps } from "../../kit/tooltip";
import { Icon } from "../../kit/Icon";
import { openSheet } from "../sheets";
import { useEditor } from "../store";
import { conformFormat } from "../library/apply";
import { cardSize, matchingFormat, RAIL_FORMATS } from "./formats";

export function FormatRail() {
  const size = useEditor((s) => (s.project ? `${s.project.settings.width}x${s.project.settings.height}` : ""));
  const [w, h] = size.split("x").map(Number);
  const current = size ? matchingFormat({ width: w, height: h }) : undefined;
  return (
    <div className="format-rail" role="group" aria-label="Format">
      {RAIL_FORMATS.map((f) => {
        const card = cardSize(f);
        const marked = current?.id === f.id;
        return (
          <button
            key={f.id}
            type="button"
            className={`format-card${marked ? " is-marked" : ""}`}
            aria-pressed={marked}
            aria-label={`${f.id} ${f.hint}`}
            onClick={() => conformFormat(f)}
            {...tooltipProps(`${f.name}: ${f.hint}`, undefined, "top")}
          >
            <span className="format-card__shape" style={{ width: card.w, height: card.h }} />
            <span className="format-card__label">{f.id}</span>
          </button>
        );
      })}
      <button
        type="button"
        className="format-card"
        aria-label="Reframe"
        onClick={() => openSheet("reframe")}
        {...tooltipProps("Auto reframe: move every clip to another shape in one step", undefined, "top")}
      >
        <Icon name="aspect" size={20} />
        <span className="format-card__label">Reframe</span>
      </button>
    </div>
  );
}

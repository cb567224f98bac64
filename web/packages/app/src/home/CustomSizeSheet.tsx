import { useState } from "react";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { readNumber } from "../kit/logic";
import { evenSize, MAX_SIZE, MIN_SIZE, shapeSize } from "./formats";

/** A width or height field that settles on an even number of pixels when left. */
function SizeField({ label, value, onChange }: { label: string; value: number; onChange: (v: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  const commit = () => {
    const n = typed === null ? null : readNumber(typed);
    setTyped(null);
    if (n !== null) onChange(evenSize(n));
  };
  return (
    <label className="size-field">
      <span className="fen-label">{label}</span>
      <span className="size-field__box">
        <input
          className="fen-input fen-input--mono"
          inputMode="numeric"
          aria-label={label}
          value={typed ?? String(value)}
          onChange={(e) => setTyped(e.currentTarget.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
            if (e.key === "ArrowUp" || e.key === "ArrowDown") {
              e.preventDefault();
              onChange(evenSize(value + (e.key === "ArrowUp" ? 2 : -2)));
            }
          }}
        />
        <span className="size-field__unit">px</span>
      </span>
    </label>
  );
}

export function CustomSizeSheet({
  onClose,
  onCreate,
}: {
  onClose: () => void;
  onCreate: (size: { width: number; height: number }) => void;
}) {
  const [width, setWidth] = useState(1920);
  const [height, setHeight] = useState(1080);
  const shape = shapeSize({ width, height }, 64);
  return (
    <Sheet label="Custom size" onClose={onClose} width={420}>
      <h2>Custom size</h2>
      <p>
        Any frame from {MIN_SIZE} to {MAX_SIZE} pixels a side. Sizes stay even, as video encoders need.
      </p>
      <div className="size-sheet">
        <div className="size-sheet__fields">
          <SizeField label="Width" value={width} onChange={setWidth} />
          <span className="size-sheet__times" aria-hidden>
            ×
          </span>
          <SizeField label="Height" value={height} onChange={setHeight} />
        </div>
        <div className="size-sheet__preview" aria-hidden>
          <span className="format-shape" style={{ width: shape.width, height: shape.height }} />
        </div>
      </div>
      <div className="fen-sheet-actions">
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button
          variant="primary"
          onClick={() => {
            onClose();
            onCreate({ width, height });
          }}
        >
          Create
        </Button>
      </div>
    </Sheet>
  );
}

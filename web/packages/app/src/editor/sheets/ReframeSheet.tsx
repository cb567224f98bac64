// Auto reframe: the whole project in another shape in one step; pictures fill or fit the new
// frame from the middle, titles and graphics keep their place in proportion.
import { useState } from "react";
import { Button } from "../../kit/Button";
import { Segmented } from "../../kit/controls";
import { Sheet } from "../../kit/Sheet";
import { toast } from "../../kit/toast";
import { closeSheet } from "../sheets";
import { applyEdit, undo, useEditor } from "../store";
import { REFRAME_TARGETS, defaultReframe, reframeProject, sameAspect, type ReframeFit, type ReframeTarget } from "./logic";
import "./sheets.css";

const FITS: { value: ReframeFit; label: string }[] = [
  { value: "fill", label: "Fill, crop round the centre" },
  { value: "fit", label: "Fit the whole picture" },
];

/** Reframes the open project; answers whether it changed. */
export function reframeTo(target: ReframeTarget, fit: ReframeFit): boolean {
  const changed = applyEdit((p) => reframeProject(p, target, fit), "Reframe to " + target.id);
  if (changed) toast("Reframed to " + target.name + ".", { action: { label: "Undo", run: undo } });
  return changed;
}

function Shape({ target }: { target: ReframeTarget }) {
  const k = 36 / Math.max(target.width, target.height);
  return (
    <span className="choice-card__shape" aria-hidden>
      <span style={{ width: target.width * k, height: target.height * k }} />
    </span>
  );
}

export function ReframeSheet() {
  const settings = useEditor((s) => s.project?.settings);
  const width = settings?.width ?? 1920;
  const height = settings?.height ?? 1080;
  const [chosen, setChosen] = useState<ReframeTarget["id"]>(() => defaultReframe(width, height));
  const [fit, setFit] = useState<ReframeFit>("fill");
  const target = REFRAME_TARGETS.find((t) => t.id === chosen)!;
  const usable = !sameAspect(target, width, height);
  return (
    <Sheet onClose={closeSheet} label="Auto reframe" width={560}>
      <h2 className="sheet-title">Auto reframe</h2>
      <div className="choice-grid" role="radiogroup" aria-label="New shape">
        {REFRAME_TARGETS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="radio"
            aria-checked={t.id === chosen}
            className={`choice-card${t.id === chosen ? " is-chosen" : ""}`}
            data-target={t.id}
            disabled={sameAspect(t, width, height)}
            onClick={() => setChosen(t.id)}
          >
            <Shape target={t} />
            <span>{t.name}</span>
            <span className="choice-card__sub">{`${t.width}×${t.height}`}</span>
          </button>
        ))}
      </div>
      <div style={{ marginTop: 16 }}>
        <Segmented ariaLabel="How pictures fit" value={fit} options={FITS} onChange={setFit} full />
      </div>
      <p className="edit-sheet__note">
        Fennlow keeps the middle of each shot. It does not look for faces, so check each clip and move it with Position X where needed.
      </p>
      <div className="edit-sheet__foot">
        <span className="edit-sheet__foot-note" />
        <Button onClick={closeSheet}>Cancel</Button>
        <Button
          variant="primary"
          disabled={!usable}
          onClick={() => {
            reframeTo(target, fit);
            closeSheet();
          }}
        >
          Reframe
        </Button>
      </div>
    </Sheet>
  );
}

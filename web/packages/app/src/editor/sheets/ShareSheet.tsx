// Share: pick where the video is going; the export sheet then opens set up for that place.
import { useState } from "react";
import { Button } from "../../kit/Button";
import { Icon } from "../../kit/Icon";
import { Sheet } from "../../kit/Sheet";
import { chooseShareTarget, firstTarget, shareTargets, targetSummary, type ShareTarget } from "../../export/share";
import { useEditor } from "../store";
import "./sheets.css";

const SHAPE_NAMES: Record<ShareTarget["shape"], string> = { tall: "Vertical", wide: "Widescreen" };

export function ShareSheet() {
  const settings = useEditor((s) => s.project?.settings);
  const [chosen, setChosen] = useState(() => firstTarget(settings?.width ?? 16, settings?.height ?? 9));
  const close = () => useEditor.setState({ shareOpen: false });
  const go = (target: ShareTarget) => {
    chooseShareTarget(target);
    useEditor.setState({ shareOpen: false, exportOpen: true });
  };
  return (
    <Sheet onClose={close} label="Share" width={620}>
      <h2 className="sheet-title">Share</h2>
      <p className="edit-sheet__lead">Choose where it is going. Fennlow makes the right file and opens the upload page for you.</p>
      <div className="choice-grid" role="radiogroup" aria-label="Where it is going">
        {shareTargets.map((t) => (
          <button
            key={t.id}
            type="button"
            role="radio"
            aria-checked={t.id === chosen.id}
            className={`choice-card${t.id === chosen.id ? " is-chosen" : ""}`}
            data-target={t.id}
            onClick={() => setChosen(t)}
            onDoubleClick={() => go(t)}
          >
            <Icon name={t.icon} size={22} />
            <span>{t.name}</span>
            <span className="choice-card__sub">{SHAPE_NAMES[t.shape]}</span>
          </button>
        ))}
      </div>
      <div className="edit-sheet__foot">
        <span className="edit-sheet__foot-note">{targetSummary(chosen)}</span>
        <Button onClick={close}>Cancel</Button>
        <Button variant="primary" onClick={() => go(chosen)}>
          {"Export for " + chosen.name}
        </Button>
      </div>
    </Sheet>
  );
}

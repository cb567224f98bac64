// The publish sheet's left column: the cover, the frames to choose it from, and the file's facts.
import { format_file_size } from "@fennlow/engine";
import { Icon } from "../kit/Icon";
import { formatLength } from "../export/sheet_logic";
import type { Facts } from "./checks";
import { baseName, frameSrc } from "./names";
import { COVER_FRAMES } from "./sheet_logic";

export function CoverPicker({
  file,
  facts,
  frames,
  coverIndex,
  onCover,
  onFrameDrawn,
}: {
  file: string;
  facts: Facts | null | undefined;
  frames: readonly string[] | undefined;
  coverIndex: number;
  onCover: (i: number) => void;
  /** A frame's picture loaded or failed. */
  onFrameDrawn: () => void;
}) {
  const cover = frames?.[coverIndex];
  const aspect = facts?.width && facts.height ? facts.width / facts.height : 16 / 9;
  return (
    <div className="publish-left">
      <h2 className="sheet-title">Publish</h2>
      <div className={"publish-cover" + (aspect < 1 ? " is-tall" : "")} style={{ aspectRatio: String(aspect) }}>
        {cover ? <img src={frameSrc(cover)} alt="" draggable={false} /> : <Icon name="film" size={32} />}
      </div>
      <span className="field-label">Cover</span>
      <div className="publish-frames" role="radiogroup" aria-label="Cover frame">
        {Array.from({ length: COVER_FRAMES }, (_, i) => (
          <button
            key={i}
            type="button"
            role="radio"
            aria-checked={i === coverIndex}
            aria-label={"Frame " + (i + 1)}
            className={"publish-frame" + (i === coverIndex ? " is-chosen" : "")}
            onClick={() => onCover(i)}
          >
            {frames?.[i] ? (
              <img src={frameSrc(frames[i])} alt="" draggable={false} onLoad={onFrameDrawn} onError={onFrameDrawn} />
            ) : (
              <span className="publish-frame__blank" />
            )}
          </button>
        ))}
      </div>
      <p className="publish-file">{baseName(file)}</p>
      {facts && (
        <p className="publish-facts" data-testid="publish-facts">
          {(facts.width ?? 0) + "×" + (facts.height ?? 0) + " · " + formatLength(facts.duration) + " · " + format_file_size(facts.bytes)}
        </p>
      )}
    </div>
  );
}

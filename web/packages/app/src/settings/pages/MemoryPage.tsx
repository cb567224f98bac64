// Settings, Memory: how much the preview keeps, and letting go of what the open project does not use.
import { Segmented } from "../../kit/controls";
import { toast } from "../../kit/toast";
import { Button } from "../../kit/Button";
import { PREF_CHOICES, set_pref, usePrefs, type ThumbDetail } from "../../prefs/prefs";
import { mediaCache, useMediaCache } from "../../editor/media/caches";
import { useEditor } from "../../editor/store";
import { freedText, heldAssets, memoryHint, usedAssets } from "../logic";
import { Group, Row } from "../parts";
import { PreviewQualityRow } from "./SimplePages";

function freeNow(): void {
  const keep = usedAssets(useEditor.getState().project);
  const released = [...heldAssets(mediaCache.state)].filter((id) => !keep.has(id)).length;
  mediaCache.pruneMedia(keep);
  toast(freedText(released));
}

export default function MemoryPage() {
  const detail = usePrefs((p) => p.thumbDetail);
  const jobs = usePrefs((p) => p.parallelJobs);
  const held = useMediaCache((s) => heldAssets(s).size);
  return (
    <Group>
      <Row label="Thumbnail detail" hint="Low makes fewer frames per clip: less memory, quicker to make">
        <Segmented<ThumbDetail>
          ariaLabel="Thumbnail detail"
          value={detail}
          options={[
            { value: "standard", label: "Standard" },
            { value: "low", label: "Low" },
          ]}
          onChange={(v) => set_pref("thumbDetail", v)}
        />
      </Row>
      <Row label="Background jobs at once" hint="Thumbnails, waveforms and analysis">
        <Segmented<number>
          ariaLabel="Background jobs at once"
          value={jobs}
          options={PREF_CHOICES.parallelJobs.map((n) => ({ value: n, label: String(n) }))}
          onChange={(v) => set_pref("parallelJobs", v)}
        />
      </Row>
      <PreviewQualityRow hint="Half or quarter uses far less graphics memory" />
      <Row label="Free memory" hint={memoryHint(held)}>
        <Button size="s" disabled={held === 0} onClick={freeNow}>
          Free now
        </Button>
      </Row>
    </Group>
  );
}

// Settings, Memory: how much the preview keeps, and letting go of what the open project does not use.
import { toast } from "../../kit/toast";
import { Button } from "../../kit/Button";
import { PREF_CHOICES } from "../../prefs/prefs";
import { mediaCache, useMediaCache } from "../../editor/media/caches";
import { useEditor } from "../../project/session";
import { freedText, heldAssets, memoryHint, usedAssets } from "../logic";
import { Group, PrefSegmented, Row } from "../parts";
import { PreviewQualityRow } from "./SimplePages";

function freeNow(): void {
  const keep = usedAssets(useEditor.getState().project);
  const released = [...heldAssets(mediaCache.state)].filter((id) => !keep.has(id)).length;
  mediaCache.pruneMedia(keep);
  toast(freedText(released));
}

export default function MemoryPage() {
  const held = useMediaCache((s) => heldAssets(s).size);
  return (
    <Group>
      <PrefSegmented
        pref="thumbDetail"
        label="Thumbnail detail"
        hint="Low makes fewer frames per clip: less memory, quicker to make"
        options={[
          { value: "standard", label: "Standard" },
          { value: "low", label: "Low" },
        ]}
      />
      <PrefSegmented
        pref="parallelJobs"
        label="Background jobs at once"
        hint="Thumbnails, waveforms and analysis"
        options={PREF_CHOICES.parallelJobs.map((n) => ({ value: n, label: String(n) }))}
      />
      <PreviewQualityRow hint="Half or quarter uses far less graphics memory" />
      <Row label="Free memory" hint={memoryHint(held)}>
        <Button size="s" disabled={held === 0} onClick={freeNow}>
          Free now
        </Button>
      </Row>
    </Group>
  );
}

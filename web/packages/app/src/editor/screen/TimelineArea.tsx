// The timeline of the workspace in use; in the full workspace the mix meter stands at its right.
import { MasterMeter } from "../mixer/MixerStrips";
import { useEditor } from "../store";
import { Timeline } from "../timeline/Timeline";

export function TimelineArea() {
  const workspace = useEditor((s) => s.workspace);
  if (workspace === "darazav") return <Timeline workspace="darazav" />;
  return (
    <div className="timeline-row">
      <Timeline workspace="dadurid" />
      <MasterMeter />
    </div>
  );
}

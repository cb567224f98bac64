// The timeline of the workspace in use.
import { useEditor } from "../store";
import { Timeline } from "../timeline/Timeline";

export function TimelineArea() {
  const workspace = useEditor((s) => s.workspace);
  return <Timeline workspace={workspace === "darazav" ? "darazav" : "dadurid"} />;
}

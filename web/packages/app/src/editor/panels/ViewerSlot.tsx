// The program viewer's place in the screen: the playing viewer without its own bar, since the
// editing screen draws the transport and the view switches around it.
import { ViewerPanel } from "../../viewer/ViewerPanel";

export function ViewerSlot() {
  return (
    <div className="viewer-slot" data-testid="viewer">
      <ViewerPanel />
    </div>
  );
}

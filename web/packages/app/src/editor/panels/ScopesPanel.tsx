// Picture scopes of the frame under the playhead.
import { ScopesView } from "../scopes/ScopesView";

export function ScopesPanel() {
  return <ScopesView />;
}

// The "browser" panel of the full workspace: the dense media browser with bins and a footer.
import { Browser } from "../media/Browser";

export function MediaPanel() {
  return <Browser dense />;
}

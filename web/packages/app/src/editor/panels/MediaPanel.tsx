// The "browser" panel of the full workspace: the project's media (the dense browser with bins and
// a footer), Photos, the user's folders, free stock, fonts and stickers, one tab at a time.
import { Segmented } from "../../kit/controls";
import { StickersBrowser } from "../library/Browsers";
import { FontsBrowser } from "../library/Fonts";
import { LibrarySourceBrowser, StockBrowser } from "../library/Sources";
import { Browser } from "../media/Browser";
import { useEditor } from "../store";

export const BROWSER_TABS = [
  { value: "project", label: "Project" },
  { value: "photos", label: "Photos" },
  { value: "files", label: "Files" },
  { value: "stock", label: "Stock" },
  { value: "fonts", label: "Fonts" },
  { value: "stickers", label: "Stickers" },
] as const;

export function MediaPanel() {
  const stored = useEditor((s) => s.browserTab);
  const tab = BROWSER_TABS.some((t) => t.value === stored) ? stored : "project";
  return (
    <div className="media-panel">
      <Segmented
        value={tab}
        options={BROWSER_TABS}
        onChange={(browserTab) => useEditor.setState({ browserTab })}
        size="s"
        full
        ariaLabel="Media"
      />
      <div className="media-panel__body">
        {tab === "project" && <Browser dense />}
        {tab === "photos" && <LibrarySourceBrowser source="photos" />}
        {tab === "files" && <LibrarySourceBrowser source="folder" />}
        {tab === "stock" && <StockBrowser />}
        {tab === "fonts" && <FontsBrowser />}
        {tab === "stickers" && <StickersBrowser />}
      </div>
    </div>
  );
}

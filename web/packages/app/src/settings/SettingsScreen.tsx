import { lazy, Suspense, useEffect, useState, type ComponentType } from "react";
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { useScreen } from "../kit/screen";
import { AboutPage } from "./pages/AboutPage";
import { ConnectionsPage } from "./pages/ConnectionsPage";
import { ExportPage } from "./pages/ExportPage";
import { FontsPage, prefetchFonts } from "./pages/FontsPage";
import { AppearancePage, AutosavePage, GeneralPage, PlaybackPage, TimelinePage } from "./pages/SimplePages";
import { StoragePage } from "./pages/StoragePage";
import { readNativeSettings } from "./native";
import { SETTINGS_SECTIONS, sectionOrFirst, type SettingsSection } from "./sections";
import "./settings.css";

// The pages built on the editor's modules load with them, on first use.
const ShortcutsPage = lazy(() => import("./ShortcutsPage"));
const MemoryPage = lazy(() => import("./pages/MemoryPage"));

const PAGES: Partial<Record<SettingsSection, ComponentType>> = {
  general: GeneralPage,
  appearance: AppearancePage,
  playback: PlaybackPage,
  timeline: TimelinePage,
  autosave: AutosavePage,
  export: ExportPage,
  shortcuts: ShortcutsPage,
  fonts: FontsPage,
  storage: StoragePage,
  memory: MemoryPage,
  connections: ConnectionsPage,
  about: AboutPage,
};

/** Whether keys belong to a text field, where Escape means something else. */
function typingIn(el: Element | null): boolean {
  if (el instanceof HTMLTextAreaElement) return true;
  return el instanceof HTMLInputElement && el.type !== "checkbox" && el.type !== "radio";
}

/** The settings frame: the page bar, the section list and the chosen section's page. */
export function SettingsScreen() {
  const { section: asked, back } = useScreen();
  const [section, setSection] = useState<SettingsSection>(() => sectionOrFirst(asked));
  useEffect(() => setSection(sectionOrFirst(asked)), [asked]);
  // Asked once on the way in, so the pages that show it draw it from their first frame.
  useEffect(() => void readNativeSettings().catch(() => undefined), []);
  useEffect(prefetchFonts, []);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented && !typingIn(document.activeElement)) back();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [back]);

  const current = SETTINGS_SECTIONS.find((s) => s.id === section)!;
  const Page = PAGES[section];
  return (
    <div className="settings">
      <header className="page-bar" data-shell-drag-region="">
        <Button variant="ghost" icon="arrow-left" kbd="Esc" tooltip="Back" onClick={back}>
          Back
        </Button>
        <h1 className="page-bar__title">Settings</h1>
      </header>
      <div className="settings-body">
        <nav className="settings-nav" aria-label="Settings sections">
          {SETTINGS_SECTIONS.map((s) => (
            <button
              key={s.id}
              type="button"
              className="settings-nav__item"
              aria-current={s.id === section ? "page" : undefined}
              onClick={() => setSection(s.id)}
            >
              <Icon name={s.icon} size={16} />
              <span>{s.label}</span>
            </button>
          ))}
        </nav>
        <main className="settings-main" data-section={section}>
          {section !== "about" && <h2 className="settings-main__title">{current.label}</h2>}
          {Page && (
            <Suspense fallback={null}>
              <Page key={section} />
            </Suspense>
          )}
        </main>
      </div>
    </div>
  );
}

import { useCallback, useEffect, useState } from "react";
import { backend } from "../backend/backend";
import { errorMessage } from "../backend/errors";
import type { RecentProject } from "../backend/types";
import { Button, IconButton } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { ProductMark } from "../kit/ProductMark";
import { Segmented } from "../kit/controls";
import { screenBuilt, useScreen } from "../kit/screen";
import { toast } from "../kit/toast";
import { tooltipProps } from "../kit/tooltip";
import type { Workspace } from "../prefs/workspace";
import { setWorkspace, useEditor } from "../project/session";
import { openingKey, openProjectFile, startNewProject } from "../project/driver";
import { RecoveryNotice } from "./RecoveryNotice";
import { CustomSizeSheet } from "./CustomSizeSheet";
import { format_presets, type FormatPreset } from "@fennlow/engine";
import { FIRST_FORMAT, FORMAT_HINTS, shapeSize } from "./formats";
import { RecentEntry } from "./RecentEntry";
import { QUICK_STARTS, startFromQuickStart } from "./quickStart";
import { ThemeMenu } from "../kit/ThemeMenu";
import { AccountMenu } from "../account/AccountMenu";
import { DriveProjects } from "../drive/DriveProjects";
import "./home.css";

const WORKSPACES: { value: Workspace; label: string; icon: string }[] = [
  { value: "darazav", label: "Darazav", icon: "darazav" },
  { value: "dadurid", label: "Dadurid", icon: "dadurid" },
];

const failed = (error: unknown) => toast(errorMessage(error), { tone: "error" });

function FormatCard({
  format,
  chosen,
  onChoose,
  onStart,
}: {
  format: FormatPreset;
  chosen: boolean;
  onChoose: () => void;
  onStart: () => void;
}) {
  const shape = shapeSize(format);
  const custom = format.id === "custom";
  return (
    <button
      type="button"
      role="radio"
      aria-checked={chosen}
      className={`format-card${chosen ? " is-chosen" : ""}`}
      onClick={onChoose}
      onDoubleClick={onStart}
      {...tooltipProps("Double-click to start")}
    >
      <span className="format-card__stage" aria-hidden>
        <span className={`format-shape${custom ? " is-custom" : ""}`} style={{ width: shape.width, height: shape.height }}>
          {custom && <Icon name="add" size={14} />}
        </span>
      </span>
      <span className="format-card__name">{custom ? "Custom" : format.id}</span>
      <span className="format-card__hint">{FORMAT_HINTS[format.id]}</span>
    </button>
  );
}

function RecentSection() {
  const [recent, setRecent] = useState<RecentProject[] | null>(null);
  const opening = openingKey((s) => s.key);

  useEffect(() => {
    let live = true;
    backend
      .recentProjects()
      .then((list) => live && setRecent(Array.isArray(list) ? list : []))
      .catch(() => live && setRecent([]));
    return () => {
      live = false;
    };
  }, []);

  const forget = useCallback((path: string) => {
    backend.forgetRecent(path).then(setRecent, failed);
  }, []);

  return (
    <section className="home-section" aria-labelledby="home-recent">
      <div className="home-section__head">
        <h2 id="home-recent">Recent</h2>
        {recent && recent.length > 0 && <span className="fen-badge fen-num">{recent.length}</span>}
      </div>
      {recent === null ? (
        <div className="recent-grid" aria-busy="true">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="recent-placeholder">
              <span className="fen-skeleton fen-skeleton--card" />
              <span className="fen-skeleton" style={{ width: "70%" }} />
              <span className="fen-skeleton" style={{ width: "40%", height: 10 }} />
            </div>
          ))}
        </div>
      ) : recent.length === 0 ? (
        <div className="recent-empty">
          <span className="recent-empty__icon">
            <Icon name="film" size={22} />
          </span>
          <p>Projects you make or open show up here.</p>
        </div>
      ) : (
        <div className="recent-grid">
          {recent.map((p) => (
            <RecentEntry
              key={p.path}
              project={p}
              opening={opening === p.path}
              busy={opening !== null}
              onOpen={() => void openProjectFile(p.path, p.name)}
              onForget={() => forget(p.path)}
            />
          ))}
        </div>
      )}
    </section>
  );
}

function QuickStartSection() {
  const opening = openingKey((s) => s.key);
  return (
    <section className="home-section" aria-labelledby="home-quick">
      <div className="home-section__head">
        <h2 id="home-quick">Quick start</h2>
      </div>
      <div className="quick-grid">
        {QUICK_STARTS.map((t) => (
          <button key={t.id} type="button" className="quick-card" disabled={opening !== null} onClick={() => void startFromQuickStart(t)}>
            <span className="quick-card__art" style={{ background: t.art }} aria-hidden>
              <Icon name={t.icon} size={22} />
            </span>
            <span className="quick-card__platform">{t.platform}</span>
            <span className="quick-card__name">{t.name}</span>
            <span className="quick-card__text">{t.description}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

export function HomeScreen() {
  const go = useScreen((s) => s.go);
  const opening = openingKey((s) => s.key);
  const [workspace, chooseWorkspace] = useState<Workspace>(() => useEditor.getState().workspace);
  const [chosen, setChosen] = useState(FIRST_FORMAT);
  const [customOpen, setCustomOpen] = useState(false);

  const start = (format: FormatPreset) => {
    if (format.id === "custom") setCustomOpen(true);
    else begin({ width: format.width, height: format.height });
  };
  const begin = (size: { width: number; height: number; presetId?: string }) => {
    setWorkspace(workspace);
    void startNewProject({ name: "Untitled", ...size });
  };
  const chosenFormat = format_presets.find((f) => f.id === chosen) ?? format_presets[0];

  const open = async () => {
    try {
      const path = await backend.pickProject();
      if (path) await openProjectFile(path);
    } catch (error) {
      failed(error);
    }
  };

  return (
    <div className="home">
      <header className="home-bar">
        <div className="home-bar__brand">
          <ProductMark size={26} />
          <span className="home-bar__name">Fennlow</span>
        </div>
        <div className="home-bar__tools">
          <Button icon="folder-open" disabled={opening !== null} tooltip="Open a project file" onClick={() => void open()}>
            Open
          </Button>
          <ThemeMenu />
          <IconButton icon="settings" label="Settings" onClick={() => go("settings")} />
          <AccountMenu />
        </div>
      </header>

      <main className="home-main">
        <RecoveryNotice />
        <section className="home-hero" aria-labelledby="home-title">
          <h1 id="home-title">What are you making?</h1>
          <div className="home-hero__row">
            <div className="home-start-in">
              <span className="home-start-in__label">Start in</span>
              <Segmented value={workspace} options={WORKSPACES} onChange={chooseWorkspace} ariaLabel="Start in" />
            </div>
            <div className="home-hero__actions">
              {screenBuilt("convert") && (
                <Button icon="reverse" size="l" tooltip="Change format, size, codec or length" onClick={() => go("convert")}>
                  Convert
                </Button>
              )}
              <Button variant="fire" icon="add" size="l" onClick={() => start(chosenFormat)}>
                New project
              </Button>
            </div>
          </div>
          <div className="format-grid" role="radiogroup" aria-label="Format">
            {format_presets.map((f) => (
              <FormatCard
                key={f.id}
                format={f}
                chosen={f.id === chosen}
                onChoose={() => setChosen(f.id)}
                onStart={() => {
                  setChosen(f.id);
                  start(f);
                }}
              />
            ))}
          </div>
        </section>

        <RecentSection />
        <DriveProjects />
        <QuickStartSection />
      </main>

      {customOpen && <CustomSizeSheet onClose={() => setCustomOpen(false)} onCreate={(size) => begin({ ...size, presetId: "custom" })} />}
    </div>
  );
}

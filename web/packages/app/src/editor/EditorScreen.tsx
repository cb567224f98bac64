// The editing screen: the title bar, the viewer, the timeline and either the easy workspace's
// tool rail and drawer or the full workspace's docks and status bar. While it shows, keys reach
// the actions, the native menu follows the editor, and long work reports to the task list.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { useScreen } from "../kit/screen";
import { toast } from "../kit/toast";
import { ACTIONS, installKeyboard, runAction, startAction } from "./actions/registry";
import { closeSheet } from "./sheets";
import { installClipboardEvents } from "./commands";
import { followHistory, useHistoryList } from "./history";
import { setTimelineHeight, setZoneWidth, ZONE_WIDTH, TIMELINE_HEIGHT, type ZoneId } from "./layout/dock";
import { layoutStore, useCurrentLayout } from "./layout/store";
import { startNativeMenu } from "./menu/native";
import { openRelink } from "./media/sheets";
import { DockZone, PanelDragLayer, usePanelDrag } from "./screen/Dock";
import { Drawer, ToolRail } from "./screen/EasyParts";
import { EditorSheets } from "./screen/Sheets";
import { readSize, SIZE_LIMITS, writeSize, type SizeName } from "./screen/sizes";
import { Splitter } from "./screen/Splitter";
import { StatusBar } from "./screen/StatusBar";
import { TimelineArea } from "./screen/TimelineArea";
import { TitleBar } from "./screen/TitleBar";
import { ViewerArea } from "./screen/ViewerArea";
import { feedTransfers, proxyFeeder } from "../kit/tasks";
import { DriveSyncState } from "../drive/driveSync";
import { presentStep, useEditor } from "./store";
import { setFullscreen } from "../viewer/fullscreen";
import { useLayoutState } from "./layout/store";
import { exposeActions } from "../testing/hooks";
import "./editor.css";
import { Name } from "../kit/bidi";

const SPLIT = 6;

/** Automated runs reach every action by id, and can put the screen back between them. */
function exposeActionsForAutomation(): void {
  exposeActions({
    ids: () => ACTIONS.map((a) => a.id),
    run: (id: string) => runAction(id),
    runToEnd: async (id: string) => {
      const running = startAction(id);
      if (running) await running;
      return running !== null;
    },
    settle: () => {
      closeSheet();
      useEditor.setState({ paletteOpen: false, exportOpen: false, shareOpen: false });
      if (useEditor.getState().project) useScreen.getState().go("editor");
    },
  });
}

function useEditorServices() {
  useEffect(() => {
    if (import.meta.env.FENNLOW_TEST_HOOKS) exposeActionsForAutomation();
    const removeKeys = installKeyboard();
    const stopMenu = startNativeMenu("editor", {
      installClipboard: installClipboardEvents,
      editText: (command) => document.execCommand(command),
    });
    const feed = proxyFeeder();
    const stopProxies = useEditor.subscribe((s, prev) => {
      if (s.proxying !== prev.proxying) feed({ proxying: s.proxying, assets: s.project?.assets ?? [] });
    });
    // The Drive's transfers show as background tasks too.
    feedTransfers(DriveSyncState.getState().list);
    const stopTransfers = DriveSyncState.subscribe((s, prev) => {
      if (s.list !== prev.list) feedTransfers(s.list);
    });
    const follow = () => {
      const s = useEditor.getState();
      useHistoryList.setState(followHistory(useHistoryList.getState(), presentStep(), s.rev, s.undoLabel, Date.now()), true);
    };
    follow();
    const stopHistory = useEditor.subscribe((s, prev) => {
      if (s.rev !== prev.rev || s.project?.id !== prev.project?.id) follow();
    });
    return () => {
      removeKeys();
      stopMenu();
      // Full screen belongs to the editing screen: Home never starts in it.
      setFullscreen(false);
      stopProxies();
      stopTransfers();
      stopHistory();
    };
  }, []);
}

/** A remembered size of the easy workspace, live while dragged and kept when the drag ends. */
function useSize(name: SizeName) {
  const [value, setValue] = useState(() => readSize(name));
  const { min, max, initial } = SIZE_LIMITS[name];
  const clampTo = (v: number) => Math.min(max, Math.max(min, v));
  return {
    value,
    min,
    max,
    onChange: (v: number) => setValue(clampTo(v)),
    onCommit: (v: number) => writeSize(name, clampTo(v)),
    onReset: () => {
      writeSize(name, null);
      setValue(initial);
    },
  };
}

function MissingNotice() {
  const project = useEditor((s) => s.project);
  const missing = useEditor((s) => s.missing);
  if (!project || missing.length === 0) return null;
  return (
    <div className="missing-notice" role="status">
      {project.assets
        .filter((a) => missing.includes(a.id))
        .map((a) => (
          <p key={a.id}>
            Fennlow can't find <Name>{a.name}</Name>.{" "}
            <Button size="s" onClick={() => openRelink(a.id)}>
              Find missing file
            </Button>
          </p>
        ))}
    </div>
  );
}

function EasyWorkspace() {
  const drawerOpen = useEditor((s) => s.dockTool !== "");
  const drawer = useSize("darazav.drawer");
  const timeline = useSize("darazav.timeline");
  const style = {
    gridTemplateColumns: `${drawerOpen ? `${drawer.value}px ${SPLIT}px` : "0 0"} minmax(360px, 1fr) 96px`,
    gridTemplateRows: `minmax(260px, 1fr) ${SPLIT}px ${timeline.value}px`,
  } as CSSProperties;
  return (
    <div className="ed-grid ed-grid--easy" style={style}>
      <div className="ed-cell ed-drawer">{drawerOpen && <Drawer />}</div>
      <div className="ed-cell ed-split-drawer">{drawerOpen && <Splitter axis="x" label="Resize the drawer" {...drawer} />}</div>
      <div className="ed-cell ed-viewer">
        <ViewerArea />
      </div>
      <div className="ed-cell ed-rail">
        <ToolRail />
      </div>
      <div className="ed-cell ed-split-timeline">
        <Splitter axis="y" label="Resize the timeline" direction={-1} {...timeline} />
      </div>
      <div className="ed-cell ed-timeline">
        <TimelineArea />
      </div>
    </div>
  );
}

function FullWorkspace() {
  const layout = useCurrentLayout();
  const dragging = usePanelDrag((s) => s.drag !== null);
  const width = (zone: ZoneId) => (layout[zone].groups.length > 0 ? layout[zone].width : dragging ? 160 : 0);
  const hasLeft = layout.left.groups.length > 0;
  const hasRight = layout.right.groups.length > 0;
  const style = {
    gridTemplateColumns: `${width("left")}px ${hasLeft ? SPLIT : 0}px minmax(360px, 1fr) ${hasRight ? SPLIT : 0}px ${width("right")}px`,
    gridTemplateRows: `minmax(240px, 1fr) ${SPLIT}px ${layout.timeline}px auto`,
  } as CSSProperties;
  const zoneSplitter = (zone: ZoneId) => (
    <Splitter
      axis="x"
      label={`Resize the ${zone} dock`}
      direction={zone === "left" ? 1 : -1}
      value={layout[zone].width}
      min={ZONE_WIDTH.min}
      max={ZONE_WIDTH.max}
      onChange={(v) => layoutStore.updateLayout((l) => setZoneWidth(l, zone, v))}
      onReset={() => layoutStore.updateLayout((l) => setZoneWidth(l, zone, 320))}
    />
  );
  return (
    <div className="ed-grid ed-grid--full" style={style}>
      <div className="ed-cell ed-dock-left">
        <DockZone zone="left" />
      </div>
      <div className="ed-cell ed-split-left">{hasLeft && zoneSplitter("left")}</div>
      <div className="ed-cell ed-viewer">
        <ViewerArea />
      </div>
      <div className="ed-cell ed-split-right">{hasRight && zoneSplitter("right")}</div>
      <div className="ed-cell ed-dock-right">
        <DockZone zone="right" />
      </div>
      <div className="ed-cell ed-split-timeline">
        <Splitter
          axis="y"
          label="Resize the timeline"
          direction={-1}
          value={layout.timeline}
          min={TIMELINE_HEIGHT.min}
          max={TIMELINE_HEIGHT.max}
          onChange={(v) => layoutStore.updateLayout((l) => setTimelineHeight(l, v))}
          onReset={() => layoutStore.updateLayout((l) => setTimelineHeight(l, 300))}
        />
      </div>
      <div className="ed-cell ed-timeline">
        <TimelineArea />
      </div>
      <div className="ed-cell ed-status">
        <StatusBar />
      </div>
    </div>
  );
}

export default function EditorScreen() {
  const hasProject = useEditor((s) => s.project !== null);
  const workspace = useEditor((s) => s.workspace);
  const preset = useLayoutState((s) => s.preset);
  const [switching, setSwitching] = useState(false);
  const first = useRef(true);
  useEditorServices();
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setSwitching(true);
    const timer = setTimeout(() => setSwitching(false), 320);
    return () => clearTimeout(timer);
  }, [workspace]);
  if (!hasProject) return null;
  return (
    <div className={`editor is-${workspace}${switching ? " is-switching" : ""}`} data-workspace={workspace} data-layout={preset}>
      <TitleBar />
      <MissingNotice />
      {workspace === "dadurid" ? <FullWorkspace /> : <EasyWorkspace />}
      <EditorSheets />
      <PanelDragLayer />
    </div>
  );
}

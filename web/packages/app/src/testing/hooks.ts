// What automated runs reach on `window`: the editor's actions, the viewer with the stores and
// `applyEdit`, the scopes' last plot, the catalogue, screens by id and the measuring probe.
//
// Only a test build of the page carries them: `import.meta.env.FENNLOW_TEST_HOOKS` is fixed when
// the page is built (`npm run build:release` sets it false, as Release builds of the native side
// leave out its test seams), and every caller guards its call with it, so the shipped page drops
// the calls and this module with them. Within a test build, only a run that sets
// `__FENNLOW_E2E__` before the page loads switches them on.
import { currentCatalogue } from "../catalogue/catalogue";
import { installDiagnosticsProbe } from "../diagnostics/probe";
import { useScreen, type ScreenId } from "../kit/screen";

declare global {
  interface Window {
    __FENNLOW_E2E__?: unknown;
    __fennlowActions?: unknown;
    __fennlowViewer?: unknown;
    __fennlowScopes?: { last: unknown };
    __fennlowCatalogue?: typeof currentCatalogue;
    __fennlowGo?: (screen: ScreenId, section?: string) => void;
    /** Set by a benchmark that measures playback without automatic copies. */
    __fennlowNoAutoProxy?: unknown;
  }
}

const on = () => typeof window !== "undefined" && !!window.__FENNLOW_E2E__;

/** Called once before the first render: the probe, the catalogue and screens by id. */
export function installTestHooks(): void {
  if (!on()) return;
  installDiagnosticsProbe();
  window.__fennlowCatalogue = currentCatalogue;
  window.__fennlowGo = (screen, section) => useScreen.getState().go(screen, section);
}

/**
 * Every editor action by id, run either way (`runToEnd` answers once the action has ended), and
 * a way to put the screen back between them.
 */
export function exposeActions(actions: {
  ids: () => string[];
  run: (id: string) => unknown;
  runToEnd: (id: string) => Promise<boolean>;
  settle: () => void;
}): void {
  if (on()) window.__fennlowActions = actions;
}

/** The viewer with what drives it; `value` is built by the viewer panel, which owns it. */
export function exposeViewer(value: Record<string, unknown>): void {
  if (on()) window.__fennlowViewer = value;
}

/** What the scopes drew last. */
export function exposeScopes(shown: unknown): void {
  if (on()) window.__fennlowScopes = { last: shown };
}

/** Whether the run turned the automatic optimised copies off. */
export function autoProxiesOff(): boolean {
  return typeof window !== "undefined" && !!window.__fennlowNoAutoProxy;
}

// The screens that load on first use, each a script module of its own. A screen
// whose module is not part of this build has no entry: nothing leads to it and
// Home shows in its place.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { setBuiltScreens, type ScreenId } from "../kit/screen";

type Loader = () => Promise<{ default: ComponentType }>;

const LOADERS: Partial<Record<ScreenId, Loader>> = {
  editor: () => import("../editor/EditorScreen"),
  convert: () => import("../convert/ConverterScreen"),
  posts: () => import("../posts/PostsScreen"),
};

const lazyScreens = new Map<ScreenId, LazyExoticComponent<ComponentType>>();

// Screens below the shell ask kit/screen whether a screen is built, never this table.
setBuiltScreens(Object.keys(LOADERS) as ScreenId[]);

/** The component of a screen that loads on first use, or null when this build has none. */
export function lazyScreen(id: ScreenId): LazyExoticComponent<ComponentType> | null {
  const load = LOADERS[id];
  if (!load) return null;
  let screen = lazyScreens.get(id);
  if (!screen) lazyScreens.set(id, (screen = lazy(load)));
  return screen;
}

/** Starts loading a screen's module ahead of its first use. */
export function preloadScreen(id: ScreenId): void {
  void LOADERS[id]?.().catch(() => undefined);
}

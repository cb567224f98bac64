// When each action last ran through a key or the menu. A key can reach the page's key handler,
// the native menu's accelerator and the browser's clipboard events; the later paths skip an
// action marked within the last moment, so it runs once.
const marks = new Map<string, number>();

const now = () => (typeof performance === "undefined" ? Date.now() : performance.now());

export function markRun(name: string): void {
  marks.set(name, now());
}

export function ranWithin(name: string, ms = 250): boolean {
  const at = marks.get(name);
  return at !== undefined && now() - at < ms;
}

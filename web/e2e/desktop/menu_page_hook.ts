// The page's own transport takes the shell's event hook when it starts, which
// may be after this test's script has taken it: every taker keeps hearing events.
type Hook = (event: string, payload: unknown) => void;
const w = window as unknown as { __FENNLOW_EVENT__?: Hook };
const hooks: Hook[] = w.__FENNLOW_EVENT__ ? [w.__FENNLOW_EVENT__] : [];
Object.defineProperty(window, "__FENNLOW_EVENT__", {
  configurable: true,
  get: () => (event: string, payload: unknown) => hooks.forEach((h) => h(event, payload)),
  set: (hook: Hook) => hooks.push(hook),
});

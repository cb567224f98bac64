/** Runs `run` once the page has nothing else to do (or after 300 ms where it cannot tell); returns a cancel. */
export function whenIdle(run: () => void): () => void {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback(run);
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(run, 300);
  return () => clearTimeout(id);
}

/**
 * Runs `run` after the frame being drawn has reached the screen, in idle time where the web view
 * tells it (at most `timeout` ms later); returns a cancel. A web view without idle callbacks runs
 * it at the next frame's turn, which comes once the first is drawn: a task queued straight from the
 * first frame's turn runs before that frame is shown, and what it changes held that frame back.
 */
export function afterDrawnWhenIdle(run: () => void, timeout = 200): () => void {
  let idle = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame = requestAnimationFrame(() => {
    if (typeof requestIdleCallback === "function") idle = requestIdleCallback(run, { timeout });
    else frame = requestAnimationFrame(() => (timer = setTimeout(run, 0)));
  });
  return () => {
    cancelAnimationFrame(frame);
    if (idle) cancelIdleCallback(idle);
    clearTimeout(timer);
  };
}

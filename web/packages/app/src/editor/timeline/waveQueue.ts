// Waveform redraws that scrolling and zooming cause wait 180 ms, then share the animation frames
// at no more than 6 ms each, so a long scroll never stalls the timeline on drawing.
const DELAY_MS = 180;
const BUDGET_MS = 6;

const timers = new Map<object, ReturnType<typeof setTimeout>>();
const ready = new Map<object, () => void>();
let frame: number | null = null;

function pump(): void {
  if (frame !== null || ready.size === 0) return;
  frame = requestAnimationFrame(() => {
    frame = null;
    const began = performance.now();
    for (const [key, draw] of ready) {
      ready.delete(key);
      draw();
      if (performance.now() - began >= BUDGET_MS) break;
    }
    pump();
  });
}

/** Draws later through the queue; a newer request for the same key replaces the older one. */
export function drawLater(key: object, draw: () => void): void {
  cancelDraw(key);
  timers.set(
    key,
    setTimeout(() => {
      timers.delete(key);
      ready.set(key, draw);
      pump();
    }, DELAY_MS),
  );
}

export function cancelDraw(key: object): void {
  const t = timers.get(key);
  if (t !== undefined) clearTimeout(t);
  timers.delete(key);
  ready.delete(key);
}

/** Requests waiting or ready (for tests and the bench). */
export function pendingDraws(): number {
  return timers.size + ready.size;
}

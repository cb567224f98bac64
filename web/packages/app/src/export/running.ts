// The count of exports being driven, kept apart from the driver so that the self-update can
// ask about it without loading the export code.
let running = 0;

/** True while any export is being driven (an update waits for it before restarting). */
export function isExporting(): boolean {
  return running > 0;
}

/** Counts an export in; the answer counts it out again (call it once, however the export ends). */
export function exportStarted(): () => void {
  running += 1;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    running -= 1;
  };
}

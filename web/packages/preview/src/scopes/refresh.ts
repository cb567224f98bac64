// When the scopes panel takes a new picture: only when something it shows changed, or while
// playing; never more often than every 200 ms while playing (90 ms otherwise); one at a time.

export const SCOPE_PLAYING_MS = 200;
export const SCOPE_PAUSED_MS = 90;
/** The picture is taken this long after the decision, so the viewer's frame of the change is drawn. */
export const SCOPE_SETTLE_MS = 30;

export class ScopeRefresh {
  private lastKey: string | null = null;
  private lastAt = -Infinity;
  private busy = false;
  /** The key of a check whose picture could not be read; it is looked at again once the key changes. */
  private failedKey: string | null = null;

  /**
   * Asked once per animation frame with a key of everything the scope shows (project, playing,
   * playhead, panel size, kind, the viewer's latest picture). True means: take a picture now
   * and call `done` when it is plotted.
   */
  due(now: number, key: string, playing: boolean): boolean {
    if (this.busy) return false;
    if (!playing && key === this.lastKey) return false;
    if (now - this.lastAt < (playing ? SCOPE_PLAYING_MS : SCOPE_PAUSED_MS)) return false;
    this.busy = true;
    this.lastKey = key;
    this.lastAt = now;
    return true;
  }

  done(): void {
    this.busy = false;
  }

  /**
   * Whether checks with this key would take nothing until it changes: stopped, no picture being
   * taken, and that key plotted (or its picture found unreadable). The caller may then stop
   * asking until something in the key may have changed.
   */
  resting(key: string, playing: boolean): boolean {
    return !playing && !this.busy && (key === this.lastKey || key === this.failedKey);
  }

  /** The next check takes a picture whatever the key (after a failed read, or a new viewer). */
  invalidate(): void {
    this.failedKey = this.lastKey;
    this.lastKey = null;
  }
}

// One pointer gesture on a control is one undo step: while the control is held its change is the
// store's held edit (shown at once, recorded onto the project as it is at release), and each
// press gets a key of its own so that the double click after a press amends that press's step.
import type { Project } from "@fennlow/engine";
import { applyEdit, applyHeldEdit, holdEdit, releaseHeld } from "../store";

let count = 0;
/** A press this soon after the last one is the second click of a double click: the same step. */
export const DOUBLE_PRESS_MS = 500;

export class EditGesture {
  private key: string | null = null;
  private pressedAt = -Infinity;
  private holding = false;

  constructor(
    private readonly base: string,
    private readonly label: string,
  ) {}

  /** A press: the changes until the next press make one step of their own. */
  begin(now = performance.now()): void {
    const again = this.key !== null && now - this.pressedAt < DOUBLE_PRESS_MS;
    this.pressedAt = now;
    if (!again) this.key = `${this.base}#${++count}`;
    this.holding = true;
  }

  /** A change during the press, or one that belongs to it (the double click after a click). */
  change(edit: (p: Project) => Project): void {
    if (this.holding) holdEdit(edit);
    else if (this.key === null) this.single(edit);
    else applyHeldEdit(edit, this.label, this.key);
  }

  /** The release (or a lost capture, or the control leaving the screen): the held change is recorded. */
  end(): void {
    if (!this.holding) return;
    this.holding = false;
    releaseHeld(this.label, { coalesceKey: this.key ?? undefined, gestureKey: true });
  }

  /** A change of its own (keys), coalesced with quick repeats under the control's own key. */
  single(edit: (p: Project) => Project): void {
    applyEdit(edit, this.label, this.base);
  }
}

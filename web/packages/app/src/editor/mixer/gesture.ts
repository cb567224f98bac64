// One pointer gesture on a control is one undo step: each press gets a key of its own, and the
// changes under that key replace one another however long the pointer rests mid-drag.
import type { Project } from "@fennlow/engine";
import { applyEdit, applyHeldEdit } from "../store";

let count = 0;
/** A press this soon after the last one is the second click of a double click: the same step. */
export const DOUBLE_PRESS_MS = 500;

export class EditGesture {
  private key: string | null = null;
  private pressedAt = -Infinity;

  constructor(
    private readonly base: string,
    private readonly label: string,
  ) {}

  /** A press: the changes until the next press make one step of their own. */
  begin(now = performance.now()): void {
    const again = this.key !== null && now - this.pressedAt < DOUBLE_PRESS_MS;
    this.pressedAt = now;
    if (!again) this.key = `${this.base}#${++count}`;
  }

  /** A change during the press, or one that belongs to it (the double click after a click). */
  change(edit: (p: Project) => Project): void {
    if (this.key === null) this.single(edit);
    else applyHeldEdit(edit, this.label, this.key);
  }

  /** A change of its own (keys), coalesced with quick repeats under the control's own key. */
  single(edit: (p: Project) => Project): void {
    applyEdit(edit, this.label, this.base);
  }
}

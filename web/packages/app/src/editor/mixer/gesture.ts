// One pointer gesture on a control is one undo step. Edits coalesce by key only within a short
// time of each other, so while the pointer rests mid-drag the gesture's last edit is applied
// again now and then, which keeps the step open until the pointer lets go.
import type { Project } from "@fennlow/engine";
import { applyEdit } from "../store";

const KEEP_OPEN_MS = 400;
let count = 0;

export class EditGesture {
  private key: string;
  private last: ((p: Project) => Project) | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly base: string,
    private readonly label: string,
  ) {
    this.key = base;
  }

  /** A press: the changes until `end` make one step of their own. */
  begin(): void {
    this.end();
    this.key = `${this.base}#${++count}`;
    this.timer = setInterval(() => {
      if (this.last) applyEdit(this.last, this.label, this.key);
    }, KEEP_OPEN_MS);
  }

  /** A change during the gesture, or one that joins the last gesture's step (a double click). */
  change(edit: (p: Project) => Project): void {
    if (applyEdit(edit, this.label, this.key) && this.timer !== null) this.last = edit;
  }

  /** A change of its own (keys), coalesced with quick repeats under the control's own key. */
  single(edit: (p: Project) => Project): void {
    applyEdit(edit, this.label, this.base);
  }

  end(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.last = null;
  }
}

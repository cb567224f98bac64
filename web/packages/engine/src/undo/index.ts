// The undo history of one open project. Every edit answers a new document that shares its
// unchanged tracks and clips with the one before, so a step holds its project by reference and
// undo only moves an index.
import type { Project } from "../project/types";
import { deep_equal } from "../util/json";

/** The same document, whenever each was last stamped as changed. */
function same_document(a: Project, b: Project): boolean {
  return a === b || deep_equal({ ...a, modified: "" }, { ...b, modified: "" });
}

/** One recorded document and the label shown for undoing or redoing it. */
export interface HistoryStep {
  /** Names the step for as long as the history lives: kept when a rewrite or coalescing replaces its project. */
  id: number;
  project: Project;
  /** Empty for the base step. */
  label: string;
  /** Present only when the push gave one. */
  coalesceKey?: string;
  /** Milliseconds when the step was last written; 0 for the base step. */
  at: number;
}

export interface EditHistoryOptions {
  /** The clock in milliseconds; the system clock when not given. */
  now?: () => number;
  /** The most steps kept after the base step; 200 when not given. */
  limit?: number;
}

/** Pushes with the same key within this many milliseconds of the previous one make one step. */
export const COALESCE_MS = 600;

export class EditHistory {
  /** The most steps kept after the first one. */
  limit: number;
  /** The clock used for coalescing, in milliseconds. */
  now: () => number;
  /** The base step first, then one step per recorded edit. */
  steps: HistoryStep[];
  /** Position of the present step. */
  index: number;
  private nextId = 1;

  constructor(project: Project, options: EditHistoryOptions = {}) {
    this.limit = options.limit ?? 200;
    this.now = options.now ?? Date.now;
    this.steps = [{ id: 0, project, label: "", at: 0 }];
    this.index = 0;
  }

  /** The project of the present step. */
  get present(): Project {
    return this.steps[this.index].project;
  }

  get canUndo(): boolean {
    return this.index > 0;
  }

  get canRedo(): boolean {
    return this.index < this.steps.length - 1;
  }

  /** The id of the present step. */
  get presentId(): number {
    return this.steps[this.index].id;
  }

  /** The label of the step that undo would take back. */
  get undoLabel(): string | undefined {
    return this.canUndo ? this.steps[this.index].label : undefined;
  }

  /** The label of the step that redo would bring back. */
  get redoLabel(): string | undefined {
    return this.canRedo ? this.steps[this.index + 1].label : undefined;
  }

  /**
   * Records a new present project; what could have been redone is dropped. A push with the
   * same key as the present step, within 600 ms of it, replaces that step and keeps its label,
   * so a drag or a run of typing is one step. The base step is never replaced.
   */
  push(project: Project, label: string, coalesceKey?: string): void {
    const t = this.now();
    const current = this.steps[this.index];
    this.steps.length = this.index + 1;
    if (coalesceKey !== undefined && this.index > 0 && current.coalesceKey === coalesceKey && t - current.at <= COALESCE_MS) {
      this.steps[this.index] = { id: current.id, project, label: current.label, coalesceKey, at: t };
      return;
    }
    const step: HistoryStep = { id: this.nextId++, project, label, at: t };
    if (coalesceKey !== undefined) step.coalesceKey = coalesceKey;
    this.steps.push(step);
    this.index += 1;
    const extra = this.steps.length - 1 - this.limit;
    if (extra > 0) {
      this.steps.splice(0, extra);
      this.index -= extra;
    }
  }

  /** Moves back one step when there is one; answers the present project. */
  undo(): Project {
    if (this.canUndo) this.index -= 1;
    return this.present;
  }

  /** Moves forward one step when there is one; answers the present project. */
  redo(): Project {
    if (this.canRedo) this.index += 1;
    return this.present;
  }

  /**
   * Replaces the project of every step by change(project), calling change once per distinct
   * project, so that steps that shared a project share its replacement. Steps keep their ids.
   * A step that the rewrite leaves with nothing of its own (its project the same document as the
   * step before it: what it added was taken out again) is dropped, and the present moves back
   * with it when it was that step or one after it.
   */
  rewrite(change: (project: Project) => Project): void {
    const done = new Map<Project, Project>();
    const kept: HistoryStep[] = [];
    let index = this.index;
    this.steps.forEach((step, i) => {
      let next = done.get(step.project);
      if (next === undefined) {
        next = change(step.project);
        done.set(step.project, next);
      }
      const emptied = i > 0 && next !== step.project && same_document(next, kept[kept.length - 1].project);
      step.project = next;
      if (!emptied) kept.push(step);
      else if (i <= this.index) index -= 1;
    });
    this.steps = kept;
    this.index = index;
  }
}

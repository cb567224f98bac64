// The background task indicator: a summary button and the task list in a popover.
import { useRef } from "react";
import { Button } from "../../kit/Button";
import { Icon } from "../../kit/Icon";
import { Popover } from "../../kit/Menu";
import { useSheetOpen } from "../../kit/Sheet";
import { cancelTask, clearFinished, taskSummary, TASK_ICONS, useTasks, type Task } from "../../kit/tasks";
import { Sentence } from "../../kit/bidi";

export function ProgressRing({ size, fraction }: { size: number; fraction: number | null }) {
  const r = size / 2 - 2;
  const c = 2 * Math.PI * r;
  const offset = fraction === null ? 0.7 * c : c * (1 - fraction);
  return (
    <svg className={`progress-ring${fraction === null ? " is-spinning" : ""}`} width={size} height={size} aria-hidden>
      <circle cx={size / 2} cy={size / 2} r={r} className="progress-ring__track" />
      <circle cx={size / 2} cy={size / 2} r={r} className="progress-ring__bar" strokeDasharray={c} strokeDashoffset={offset} />
    </svg>
  );
}

const percent = (f: number) => `${Math.round(f * 100)}%`;

function detailLine(t: Task): string {
  switch (t.state) {
    case "failed":
      return t.error ?? "Did not finish.";
    case "cancelled":
      return "Stopped";
    case "done":
      return t.detail ?? "Done";
    default:
      return [t.fraction === null ? "Working" : percent(t.fraction), t.detail].filter(Boolean).join(" · ");
  }
}

function TaskRow({ task }: { task: Task }) {
  const icon = task.state === "done" ? "check" : task.state === "failed" ? "warning" : TASK_ICONS[task.kind];
  return (
    <li className={`task-row is-${task.state}`}>
      <Icon name={icon} size={16} />
      <div className="task-row__text">
        {task.open ? (
          <button type="button" className="task-row__label is-link" onClick={task.open}>
            <Sentence text={task.label} />
          </button>
        ) : (
          <span className="task-row__label">
            <Sentence text={task.label} />
          </span>
        )}
        {task.state === "running" && (
          <span className={`task-bar${task.fraction === null ? " is-moving" : ""}`} aria-hidden>
            <span style={{ width: task.fraction === null ? undefined : percent(task.fraction) }} />
          </span>
        )}
        <span className="task-row__detail">{detailLine(task)}</span>
      </div>
      {task.state === "running" && task.cancel && (
        <Button size="s" variant="ghost" onClick={() => void cancelTask(task.id)}>
          Cancel
        </Button>
      )}
    </li>
  );
}

export function TaskButton({ compact }: { compact?: boolean }) {
  const live = useTasks((s) => s.tasks);
  // Under a sheet the button is blurred past reading, and each change of it would blur the whole
  // window again: it holds what it showed and catches up as the last sheet closes.
  const underSheet = useSheetOpen();
  const held = useRef(live);
  if (!underSheet) held.current = live;
  const tasks = held.current;
  if (compact && tasks.length === 0) return null;
  const summary = taskSummary(tasks);
  const text =
    summary.running > 0
      ? summary.label + (summary.fraction !== null ? ` · ${percent(summary.fraction)}` : "")
      : tasks.length === 0
        ? "No tasks"
        : summary.label;
  return (
    <Popover
      above={!compact}
      className="task-popover"
      trigger={(open, toggle) => (
        <button
          type="button"
          className={`task-button${open ? " is-open" : ""}`}
          data-tooltip="Background tasks"
          aria-label={`Background tasks: ${text}`}
          aria-expanded={open}
          onClick={toggle}
        >
          {summary.running > 0 ? (
            <ProgressRing size={16} fraction={summary.fraction} />
          ) : (
            <Icon name={summary.failed > 0 ? "warning" : "check-circle"} size={16} />
          )}
          <span>{text}</span>
        </button>
      )}
    >
      {() => (
        <div className="task-list" role="dialog" aria-label="Tasks">
          <div className="task-list__head">
            <h3>Tasks</h3>
            {tasks.some((t) => t.state !== "running") && (
              <Button size="s" variant="ghost" onClick={clearFinished}>
                Clear finished
              </Button>
            )}
          </div>
          {tasks.length === 0 ? (
            <p className="panel-empty">Optimised copies, exports, conversions and uploads show here while they run.</p>
          ) : (
            <ul>
              {[...tasks].reverse().map((t) => (
                <TaskRow key={t.id} task={t} />
              ))}
            </ul>
          )}
        </div>
      )}
    </Popover>
  );
}

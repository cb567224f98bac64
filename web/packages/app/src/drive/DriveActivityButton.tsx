import { useEffect, useRef, useState } from "react";
import { IconButton } from "../kit/Button";
import { DriveSyncState, formatDriveSize, type DriveActivityEntry } from "./driveSync";
import "./drive.css";

function stateText(entry: DriveActivityEntry): string {
  switch (entry.state) {
    case "done":
      return "Done";
    case "failed":
      return "Failed";
    case "local":
      return "On this computer";
    default:
      return `${formatDriveSize(entry.done)} of ${formatDriveSize(entry.total)}`;
  }
}

/** The running entries' share done: their bytes over their totals. */
export function runningFraction(list: readonly DriveActivityEntry[]): number | null {
  const running = list.filter((e) => e.state === "running");
  if (running.length === 0) return null;
  const done = running.reduce((sum, e) => sum + e.done, 0);
  const total = running.reduce((sum, e) => sum + e.total, 0);
  return Math.min(1, done / Math.max(1, total));
}

/** The editor title bar's Drive transfers: hidden until there are some. */
export function DriveActivityButton() {
  const list = DriveSyncState((s) => s.list);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", away, true);
    return () => window.removeEventListener("pointerdown", away, true);
  }, [open]);
  if (list.length === 0) return null;
  const fraction = runningFraction(list);
  const anyLocal = list.some((e) => e.state === "local");
  return (
    <div className="drive-activity" ref={box}>
      <IconButton icon="cloud" label="Drive activity" active={open} onClick={() => setOpen(!open)} />
      {fraction !== null && (
        <svg className="drive-activity__ring" viewBox="0 0 20 20" aria-hidden>
          <circle cx="10" cy="10" r="8" pathLength={100} strokeDasharray={`${fraction * 100} 100`} />
        </svg>
      )}
      {open && (
        <div className="drive-activity__pop" role="dialog" aria-label="Drive activity">
          <ul>
            {[...list].reverse().map((e) => (
              <li key={e.id} className={`drive-activity__row is-${e.state}`}>
                <span className="drive-activity__label">{e.label}</span>
                <span className="drive-activity__state">{stateText(e)}</span>
                {e.state === "running" && (
                  <span className="drive-activity__bar">
                    <span style={{ width: `${Math.min(100, (e.done / Math.max(1, e.total)) * 100)}%` }} />
                  </span>
                )}
              </li>
            ))}
          </ul>
          {anyLocal && <p className="drive-activity__note">Big files stay on this computer.</p>}
        </div>
      )}
    </div>
  );
}

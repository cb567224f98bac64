import { useState } from "react";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { DriveSyncState, resolve_drive_conflict, type DriveChoice } from "./driveSync";
import "./drive.css";

const RUNNING: Record<DriveChoice, string> = { mine: "Saving", drive: "Opening", both: "Saving both" };

/** Over any screen while a push met another computer's save: the user picks which one stays. */
export function DriveConflictSheet() {
  const conflict = DriveSyncState((s) => s.conflict);
  const [running, setRunning] = useState<DriveChoice | null>(null);
  if (!conflict) return null;
  const choose = async (choice: DriveChoice) => {
    setRunning(choice);
    try {
      await resolve_drive_conflict(choice);
    } finally {
      setRunning(null);
    }
  };
  const button = (choice: DriveChoice, label: string, variant: "primary" | "quiet") => (
    <Button variant={variant} disabled={running !== null} onClick={() => void choose(choice)}>
      {running === choice ? RUNNING[choice] : label}
    </Button>
  );
  return (
    <Sheet label="Drive copy changed" width={440}>
      <div className="drive-conflict">
        <h2>The Drive copy changed since you last saved.</h2>
        <p>Another computer saved this project to Drive. Which one do you want?</p>
        <div className="drive-conflict__buttons">
          {button("drive", "Use the Drive copy", "quiet")}
          {button("both", "Keep both", "quiet")}
          {button("mine", "Keep this one", "primary")}
        </div>
      </div>
    </Sheet>
  );
}

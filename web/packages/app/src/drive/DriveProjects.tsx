import { useEffect, useState } from "react";
import { accountStore } from "../account/accountStore";
import { backend } from "../backend/backend";
import { relativeTime } from "../kit/relativeTime";
import { Icon } from "../kit/Icon";
import { openingKey } from "../project/driver";
import { list_drive_projects, open_from_drive, type DriveProjectRecord } from "./driveSync";
import "./drive.css";

/** Home's "In your Drive": the Drive projects this computer has not opened yet. */
export function DriveProjects() {
  const sub = accountStore((s) => s.user?.sub ?? "");
  const opening = openingKey((s) => s.key);
  const [rows, setRows] = useState<DriveProjectRecord[]>([]);
  useEffect(() => {
    setRows([]);
    if (sub === "") return;
    let live = true;
    // A failed listing leaves the section out; so does a failed recent list.
    Promise.all([list_drive_projects(), backend.recentProjects()]).then(
      ([drive, recent]) => {
        const here = new Set((Array.isArray(recent) ? recent : []).map((r) => r.id));
        if (live) setRows(drive.filter((d) => !here.has(d.id)));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [sub]);
  if (sub === "" || rows.length === 0) return null;
  return (
    <section className="home-section" aria-labelledby="home-drive">
      <div className="home-section__head">
        <h2 id="home-drive">In your Drive</h2>
      </div>
      <div className="drive-projects">
        {rows.map((r) => {
          const mine = opening === `drive:${r.id}`;
          return (
            <button
              key={r.id}
              type="button"
              className="drive-projects__row"
              disabled={opening !== null}
              onClick={() => void open_from_drive(r.id)}
            >
              <Icon name="cloud" size={16} />
              <span className="drive-projects__name">{r.name}</span>
              <span className="drive-projects__when">{mine ? "Opening" : relativeTime(r.modified)}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

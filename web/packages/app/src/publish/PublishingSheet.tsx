// The publish sheet once the uploads are sent: each one's progress, followed here.
import type { ReactNode } from "react";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { useScreen } from "../kit/screen";
import { useSocial } from "../social/store";
import type { UploadJob } from "../social/types";
import * as social from "../social";
import { nameOf } from "./names";

// The uploads list's row once the page has one; until then a plain line per job.
const UploadRow =
  (social as unknown as { UploadRow?: (props: { job: UploadJob }) => ReactNode }).UploadRow ??
  (({ job }: { job: UploadJob }) => (
    <p className="publish-job">
      {(useSocial.getState().accounts.find((a) => a.key === job.account)?.name ?? nameOf(job.platform)) + " · " + (job.error ?? job.state)}
    </p>
  ));

export function PublishingSheet({ sent, replacing, onClose }: { sent: readonly string[]; replacing?: boolean; onClose: () => void }) {
  const jobs = useSocial((s) => s.jobs);
  const mine = jobs.filter((j) => sent.includes(j.id));
  const allDone = mine.length > 0 && mine.every((j) => j.state === "done");
  return (
    <Sheet onClose={onClose} label={allDone ? "Published" : "Publishing"} width={560} className="publish-sheet" replacing={replacing}>
      <h2 className="sheet-title">{allDone ? "Published" : "Publishing"}</h2>
      <p className="sheet-text">It carries on if you close this, and picks up where it left off if Fennlow quits.</p>
      <div className="publish-jobs">
        {mine.map((job) => (
          <UploadRow key={job.id} job={job} />
        ))}
      </div>
      <div className="sheet-actions publish-actions">
        <Button
          onClick={() => {
            onClose();
            useScreen.getState().go("posts");
          }}
        >
          See posts and insights
        </Button>
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </div>
    </Sheet>
  );
}

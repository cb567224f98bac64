import { useEffect, useState } from "react";
import { useSocial } from "../store";
import { UploadRow } from "./UploadRow";
import { cardJobs } from "./rows";
import "./uploads.css";

/** The posts screen's "Uploads" card: what is going up now and what went up today. */
export function UploadsCard() {
  const jobs = useSocial((s) => s.jobs);
  // Rows age out of the card without any new event.
  const [now, setNow] = useState(() => Date.now() / 1000);
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now() / 1000), 60_000);
    return () => window.clearInterval(timer);
  }, []);
  const shown = cardJobs(jobs, now);
  if (shown.length === 0) return null;
  return (
    <section className="uploads-card" aria-label="Uploads">
      <h3 className="uploads-card__title">Uploads</h3>
      <ul className="uploads-card__list">
        {shown.map((job) => (
          <UploadRow key={job.id} job={job} />
        ))}
      </ul>
    </section>
  );
}

// The figures of an upload row: its percentage, its state text and which
// actions it offers. Pure, so the row and its tests agree.
import { isUploadActive } from "../store";
import type { UploadAction, UploadJob } from "../types";

/** 100 for a done job, else the whole percent of the file the network confirmed (a 0-byte file reads 0). */
export function uploadPercent(job: Pick<UploadJob, "state" | "sent" | "size">): number {
  if (job.state === "done") return 100;
  const sent = typeof job.sent === "number" && job.sent > 0 ? job.sent : 0;
  const size = typeof job.size === "number" && job.size > 1 ? job.size : 1;
  return Math.min(100, Math.floor((sent / size) * 100));
}

/** A failed job shows its error without a bar: a full one beside it would read as done. */
export function showsProgress(job: Pick<UploadJob, "state">): boolean {
  return job.state !== "failed";
}

const timeFormat = new Intl.DateTimeFormat("en-GB", {
  weekday: "short",
  day: "numeric",
  month: "short",
  hour: "2-digit",
  minute: "2-digit",
});

/** A scheduled time in the local time zone: "Thu 31 Jan, 09:00". */
export function uploadTimeText(seconds: number): string {
  return timeFormat.format(new Date(seconds * 1000));
}

/** What the row says about the job's state. */
export function uploadStateText(job: UploadJob, network: string, nowSeconds: number = Date.now() / 1000): string {
  const at = typeof job.publishAt === "number" ? job.publishAt : 0;
  switch (job.state) {
    case "queued":
      return "Waiting to start";
    case "waiting":
      return `Posts ${uploadTimeText(at)}`;
    case "uploading":
      return `Uploading ${uploadPercent(job)}%`;
    case "processing":
      return `${network} is getting it ready`;
    case "paused":
      return "Paused";
    case "done":
      return typeof job.publishAt === "number" && job.publishAt > nowSeconds ? `Scheduled for ${uploadTimeText(at)}` : "Posted";
    case "failed":
      return job.error || "It didn't go up.";
    case "cancelled":
      return "Cancelled";
    default:
      return "";
  }
}

export interface RowAction {
  label: string;
  icon: string;
  /** A control action, or "open" for the post's address. */
  action: UploadAction | "open";
}

/** The row's buttons, by state, in the order they show. */
export function uploadActions(job: UploadJob, network: string): RowAction[] {
  const s = job.state;
  const out: RowAction[] = [];
  if (s === "queued" || s === "uploading" || s === "waiting") out.push({ label: "Pause", icon: "pause", action: "pause" });
  if (s === "paused") out.push({ label: "Resume", icon: "play", action: "resume" });
  if (s === "failed") out.push({ label: "Try again", icon: "play", action: "resume" });
  if (s === "queued" || s === "uploading" || s === "processing" || s === "waiting" || s === "paused") {
    out.push({ label: "Cancel", icon: "close", action: "cancel" });
  }
  if (s === "done" && typeof job.result?.url === "string" && job.result.url !== "") {
    out.push({ label: `Open on ${network}`, icon: "external-link", action: "open" });
  }
  if (s === "done" || s === "cancelled" || s === "failed") {
    out.push({ label: "Remove from the list", icon: "trash", action: "forget" });
  }
  return out;
}

/** The posts screen's card: active jobs and those changed within a day, in store order, at most 8. */
export function cardJobs(jobs: readonly UploadJob[], nowSeconds: number = Date.now() / 1000): UploadJob[] {
  const recent = (j: UploadJob) => typeof j.updated === "number" && nowSeconds - j.updated < 86_400;
  return jobs.filter((j) => isUploadActive(j) || recent(j)).slice(0, 8);
}

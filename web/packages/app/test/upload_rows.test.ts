import { describe, expect, it } from "vitest";
import type { UploadJob } from "../src/social/types";
import { cardJobs, showsProgress, uploadActions, uploadPercent, uploadStateText, uploadTimeText } from "../src/social/uploads/rows";

const job = (over: Partial<UploadJob>): UploadJob => ({ id: "j", account: "youtube:c", platform: "youtube", state: "queued", ...over });
const NOW = 2_000_000_000;

describe("upload rows", () => {
  it("gives the percentage the network confirmed", () => {
    expect(uploadPercent(job({ state: "uploading", sent: 0, size: 0 }))).toBe(0);
    expect(uploadPercent(job({ state: "uploading", sent: 999, size: 1000 }))).toBe(99);
    expect(uploadPercent(job({ state: "done", sent: 0, size: 0 }))).toBe(100);
    expect(uploadPercent(job({ state: "uploading", sent: 5000, size: 1000 }))).toBe(100);
  });

  it("shows a bar in every state but failed, even when the whole file went", () => {
    for (const state of ["queued", "waiting", "uploading", "processing", "paused", "done", "cancelled"] as const) {
      expect(showsProgress(job({ state, sent: 1000, size: 1000 }))).toBe(true);
    }
    expect(showsProgress(job({ state: "failed", sent: 1000, size: 1000, error: "YouTube said: Backend Error." }))).toBe(false);
  });

  it("says each state in words", () => {
    const tomorrow = NOW + 86_400;
    const cases: [Partial<UploadJob>, string][] = [
      [{ state: "queued" }, "Waiting to start"],
      [{ state: "waiting", publishAt: tomorrow }, `Posts ${uploadTimeText(tomorrow)}`],
      [{ state: "uploading", sent: 50, size: 200 }, "Uploading 25%"],
      [{ state: "processing" }, "YouTube is getting it ready"],
      [{ state: "paused" }, "Paused"],
      [{ state: "done", publishAt: tomorrow }, `Scheduled for ${uploadTimeText(tomorrow)}`],
      [{ state: "done", publishAt: NOW - 60 }, "Posted"],
      [{ state: "done" }, "Posted"],
      [{ state: "failed", error: "YouTube lost track of the upload." }, "YouTube lost track of the upload."],
      [{ state: "failed", error: null }, "It didn't go up."],
      [{ state: "cancelled" }, "Cancelled"],
    ];
    for (const [over, text] of cases) expect(uploadStateText(job(over), "YouTube", NOW)).toBe(text);
    expect(uploadTimeText(Date.UTC(2030, 0, 31, 9, 0) / 1000)).toMatch(/^[A-Z][a-z]{2} \d{1,2} [A-Z][a-z]{2}/);
  });

  it("offers the actions of each state", () => {
    const labels = (over: Partial<UploadJob>) => uploadActions(job(over), "YouTube").map((a) => a.label);
    expect(labels({ state: "queued" })).toEqual(["Pause", "Cancel"]);
    expect(labels({ state: "uploading" })).toEqual(["Pause", "Cancel"]);
    expect(labels({ state: "waiting" })).toEqual(["Pause", "Cancel"]);
    expect(labels({ state: "processing" })).toEqual(["Cancel"]);
    expect(labels({ state: "paused" })).toEqual(["Resume", "Cancel"]);
    expect(labels({ state: "failed" })).toEqual(["Try again", "Remove from the list"]);
    expect(labels({ state: "done", result: { postId: "v", url: "https://x/v" } })).toEqual(["Open on YouTube", "Remove from the list"]);
    expect(labels({ state: "done", result: { postId: "v" } })).toEqual(["Remove from the list"]);
    expect(labels({ state: "cancelled" })).toEqual(["Remove from the list"]);
  });

  it("keeps the card to active jobs and today's, at most eight", () => {
    const jobs = [
      job({ id: "a", state: "uploading", updated: 0 }),
      job({ id: "b", state: "done", updated: NOW - 86_399 }),
      job({ id: "c", state: "failed", updated: NOW - 86_400 }),
      ...Array.from({ length: 10 }, (_, i) => job({ id: `q${i}`, state: "queued" })),
    ];
    expect(cardJobs(jobs, NOW).map((j) => j.id)).toEqual(["a", "b", "q0", "q1", "q2", "q3", "q4", "q5"]);
  });
});

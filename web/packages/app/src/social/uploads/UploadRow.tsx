import { useState } from "react";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { IconButton } from "../../kit/Button";
import { toast } from "../../kit/toast";
import { AccountAvatar } from "../AccountAvatar";
import { PlatformGlyph } from "../PlatformGlyph";
import { providerOf } from "../providers";
import { controlUpload, useSocial } from "../store";
import type { UploadJob } from "../types";
import { showsProgress, uploadActions, uploadPercent, uploadStateText } from "./rows";
import "./uploads.css";

/** One upload: who posts it, its state, its progress, its notes and what can be done with it. */
export function UploadRow({ job }: { job: UploadJob }) {
  const account = useSocial((s) => s.accounts.find((a) => a.key === job.account));
  const network = providerOf(job.platform)?.name ?? job.platform;
  const name = account?.name ?? network;
  const percent = uploadPercent(job);
  const [busy, setBusy] = useState(false);
  const act = async (action: ReturnType<typeof uploadActions>[number]["action"]) => {
    if (action === "open") {
      // Only secure addresses open; anything else is quietly left alone.
      await backend.openUrl(job.result?.url ?? "").catch(() => undefined);
      return;
    }
    setBusy(true);
    try {
      await controlUpload(job.id, action);
    } catch (error) {
      toast(errorMessage(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <li className="upload-row" data-state={job.state} data-job={job.id}>
      {account ? <AccountAvatar account={account} size={30} /> : <PlatformGlyph platform={job.platform} />}
      <div className="upload-row__body">
        <div className="upload-row__top">
          <span className="upload-row__name">{name}</span>
          <span
            className={job.state === "failed" ? "upload-row__state upload-row__state--error" : "upload-row__state"}
            role={job.state === "failed" ? "alert" : undefined}
          >
            {uploadStateText(job, network)}
          </span>
        </div>
        {showsProgress(job) && (
          <div
            className={job.state === "processing" ? "upload-row__bar upload-row__bar--busy" : "upload-row__bar"}
            role="progressbar"
            aria-label={`${name} upload`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
          >
            <span style={{ width: `${percent}%` }} />
          </div>
        )}
        {(job.notes ?? []).map((note) => (
          <p className="upload-row__note" key={note}>
            {note}
          </p>
        ))}
      </div>
      <div className="upload-row__actions">
        {uploadActions(job, network).map((a) => (
          <IconButton key={a.label} icon={a.icon} label={a.label} disabled={busy} onClick={() => void act(a.action)} />
        ))}
      </div>
    </li>
  );
}

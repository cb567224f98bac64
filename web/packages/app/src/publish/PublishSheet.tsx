// The publish sheet: one exported video to one or more connected accounts. The
// user picks the accounts, writes the words once, adjusts each network, sees
// each network's checks against the file, can have a fitting version exported,
// and starts the uploads; then the sheet follows them.
import { useState } from "react";
import { Button } from "../kit/Button";
import { Sheet } from "../kit/Sheet";
import { Field, Segmented } from "../kit/controls";
import { useEditor } from "../project/session";
import type { Platform } from "../social/providers";
import { useSocial } from "../social/store";
import { AccountsPicker } from "./AccountsPicker";
import { fitWouldCure } from "./checks";
import { CoverPicker } from "./CoverPicker";
import { networkChecks } from "./networkChecks";
import { NetworkTabs } from "./NetworkTabs";
import { PublishingSheet } from "./PublishingSheet";
import { initialWhen, publishLabel, whenSeconds, type NetworkChoices, type SharedWords } from "./sheet_logic";
import { useAccountOptions, useChosenAccounts, usePublishFile } from "./usePublishSources";
import { useFits, usePublishRun } from "./usePublishRun";
import "./publish.css";

export interface PublishSheetProps {
  /** The exported video. */
  file: string;
  /** Networks whose accounts start chosen. */
  networks: readonly string[];
  /** It takes the export sheet's place, under the scrim already shown. */
  replacing?: boolean;
  onClose: () => void;
}

export function PublishSheet({ file, networks, replacing, onClose }: PublishSheetProps) {
  const project = useEditor((s) => s.project);
  const accounts = useSocial((s) => s.accounts);
  const { chosen, toggle } = useChosenAccounts(networks);
  const [words, setWords] = useState({ title: project?.name ?? "", caption: "", hashtags: "" });
  const [scheduling, setScheduling] = useState(false);
  const [when, setWhen] = useState(() => initialWhen(new Date()));
  const [coverIndex, setCoverIndex] = useState(1);
  const [choices, setChoices] = useState<Partial<Record<Platform, NetworkChoices>>>({});
  const [tab, setTab] = useState<Platform | null>(null);
  const { facts, frames, framesDrawn, frameDrawn } = usePublishFile(file);
  const options = useAccountOptions(chosen, accounts);
  const { fits, fit, fitting } = useFits(file, project, facts);
  const run = usePublishRun();

  const publishAt = scheduling ? whenSeconds(when) : undefined;
  const shared: SharedWords = { ...words, publishAt: scheduling ? (publishAt ?? 0) : undefined };
  const post = networkChecks({ accounts, chosen, options, facts, fits, choices, shared, coverIndex });
  const { nets, checks, checking, requestOf } = post;
  const current = tab !== null && nets.includes(tab) ? tab : (nets[0] ?? null);
  // Ready once the user sees it all: the facts and checks, and every cover frame drawn.
  const ready = facts !== undefined && frames !== undefined && framesDrawn;
  const choose = (network: Platform, change: Partial<NetworkChoices>) =>
    setChoices((c) => ({ ...c, [network]: { ...c[network], ...change } }));

  if (run.sent) return <PublishingSheet sent={run.sent} replacing={replacing} onClose={onClose} />;

  return (
    <Sheet onClose={onClose} label="Publish" width={1040} className="publish-sheet" replacing={replacing}>
      <div className="publish-form" data-ready={ready ? "yes" : "no"}>
        <CoverPicker file={file} facts={facts} frames={frames} coverIndex={coverIndex} onCover={setCoverIndex} onFrameDrawn={frameDrawn} />
        <div className="publish-right">
          <span className="field-label">Post to</span>
          <AccountsPicker chosen={chosen} onToggle={toggle} />
          <Field label="Title">
            <input
              className="fen-input"
              maxLength={300}
              placeholder="What it is"
              value={words.title}
              onChange={(e) => setWords({ ...words, title: e.currentTarget.value })}
            />
          </Field>
          <Field label="Caption">
            <textarea
              className="fen-input publish-textarea"
              rows={3}
              placeholder="Say something about it"
              value={words.caption}
              onChange={(e) => setWords({ ...words, caption: e.currentTarget.value })}
            />
          </Field>
          <Field label="Hashtags">
            <input
              className="fen-input"
              placeholder="travel porto summer"
              value={words.hashtags}
              onChange={(e) => setWords({ ...words, hashtags: e.currentTarget.value })}
            />
          </Field>
          <Segmented
            ariaLabel="When"
            value={scheduling}
            options={[
              { value: false, label: "Post now" },
              { value: true, label: "Schedule" },
            ]}
            onChange={setScheduling}
          />
          {scheduling && (
            <Field label="When to post">
              <input className="fen-input" type="datetime-local" value={when} onChange={(e) => setWhen(e.currentTarget.value)} />
            </Field>
          )}
          {nets.length > 0 && current && (
            <NetworkTabs
              nets={nets}
              current={current}
              onTab={setTab}
              checks={checks}
              checking={checking}
              words={shared}
              choices={choices}
              optionsOf={post.optionsOf}
              factsOf={post.factsOf}
              requestOf={requestOf}
              onChoose={choose}
              fits={fits}
              canFit={(n) => !!project && !!facts && fitWouldCure(checks[n] ?? [])}
              onFit={(n) => void fit(n, requestOf(n))}
            />
          )}
        </div>
      </div>
      <div className="sheet-actions publish-footer">
        <p className="publish-error" role={run.error ? "alert" : undefined}>
          {run.error}
        </p>
        <Button onClick={onClose}>Cancel</Button>
        <Button
          variant="primary"
          disabled={post.chosenAccounts.length === 0 || post.blocked || run.starting || fitting}
          onClick={() => void run.publish({ file, accounts, chosen, nets, coverIndex, choices, fits, requestOf })}
        >
          {publishLabel(post.chosenAccounts, scheduling, run.starting)}
        </Button>
      </div>
    </Sheet>
  );
}

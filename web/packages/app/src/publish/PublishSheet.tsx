// The publish sheet: one exported video to one or more connected accounts. The
// user picks the accounts, writes the words once, adjusts each network, sees
// each network's checks against the file, can have a fitting version exported,
// and starts the uploads; then the sheet follows them.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { backend } from "../backend";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { Sheet } from "../kit/Sheet";
import { Field, Segmented, Select, Switch } from "../kit/controls";
import { useScreen } from "../kit/screen";
import { tooltipProps } from "../kit/tooltip";
import { useEditor } from "../project/session";
import { formatLength } from "../export/sheet_logic";
import { format_file_size } from "@fennlow/engine";
import { AccountAvatar } from "../social/AccountAvatar";
import { AccountsList } from "../social/AccountsList";
import { socialApi } from "../social/api";
import { providerOf, socialProviders, type Platform } from "../social/providers";
import { connectAccount, loadSocial, publishTargets, useSocial } from "../social/store";
import type { SocialAccount, UploadJob } from "../social/types";
import * as social from "../social";
import { fitWouldCure, isReady, networkIssues, reelShaped, type Facts, type Issue } from "./checks";
import { makeItFit, probeFacts, type FitState } from "./fit";
import {
  COVER_FRAMES,
  buildPostRequest,
  chosenNetworks,
  counterText,
  initialWhen,
  preselect,
  publishLabel,
  readAccountOptions,
  target,
  targetAccounts,
  tiktokBrandBlock,
  tiktokPrivacyChoices,
  whenSeconds,
  type AccountOptions,
  type NetworkChoices,
  type SharedWords,
} from "./sheet_logic";
import "./publish.css";

const nameOf = (network: string) => providerOf(network)?.name ?? network;
const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;
const frameSrc = (frame: string) => (frame.startsWith("data:") ? frame : backend.fileSrc(frame));

// The uploads list's row once the page has one; until then a plain line per job.
const UploadRow =
  (social as unknown as { UploadRow?: (props: { job: UploadJob }) => ReactNode }).UploadRow ??
  (({ job }: { job: UploadJob }) => (
    <p className="publish-job">
      {(useSocial.getState().accounts.find((a) => a.key === job.account)?.name ?? nameOf(job.platform)) + " · " + (job.error ?? job.state)}
    </p>
  ));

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
  const loaded = useSocial((s) => s.loaded);
  const accounts = useSocial((s) => s.accounts);
  const providers = useSocial((s) => s.providers);
  const connecting = useSocial((s) => s.connecting);
  // A failure of a connection started elsewhere (the posts screen's accounts) is not this sheet's.
  const connectError = useSocial((s) => (s.connectError?.from === "publish" ? s.connectError : undefined));
  const jobs = useSocial((s) => s.jobs);

  // The export sheet has loaded the accounts already: the sheet opens with them chosen rather
  // than switching them on (and the main button off again) a moment later.
  const [chosen, setChosen] = useState<string[]>(() => {
    const now = useSocial.getState();
    return now.loaded ? preselect(now.accounts, networks) : [];
  });
  const [words, setWords] = useState({ title: project?.name ?? "", caption: "", hashtags: "" });
  const [scheduling, setScheduling] = useState(false);
  const [when, setWhen] = useState(() => initialWhen(new Date()));
  const [coverIndex, setCoverIndex] = useState(1);
  const [choices, setChoices] = useState<Partial<Record<Platform, NetworkChoices>>>({});
  const [options, setOptions] = useState<Record<string, AccountOptions>>({});
  const [fits, setFits] = useState<Partial<Record<Platform, FitState>>>({});
  const [facts, setFacts] = useState<Facts | null | undefined>(undefined);
  const [frames, setFrames] = useState<string[] | undefined>(undefined);
  // The cover frames drawn so far (loaded or failed), counted without a render each.
  const drawn = useRef(0);
  const [framesDrawn, setFramesDrawn] = useState(false);
  const [tab, setTab] = useState<Platform | null>(null);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState("");
  const [sent, setSent] = useState<string[] | null>(null);

  useEffect(() => {
    let live = true;
    loadSocial().then(
      () => {
        if (!live) return;
        const keys = preselect(useSocial.getState().accounts, networks);
        setChosen((c) => (c.length === keys.length && c.every((k, i) => k === keys[i]) ? c : keys));
      },
      () => undefined,
    );
    probeFacts(file).then((f) => live && setFacts(f));
    // The pictures in the answer: ten files asked one by one would keep the sheet waiting.
    backend.filmstrip(file, COVER_FRAMES, 220, true).then(
      (list) => {
        if (!live) return;
        const shown = list.slice(0, COVER_FRAMES);
        setFrames(shown);
        if (!shown.some(Boolean)) setFramesDrawn(true);
      },
      () => {
        if (!live) return;
        setFrames([]);
        setFramesDrawn(true);
      },
    );
    return () => void (live = false);
    // Opened once for one file.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The options of each chosen YouTube or TikTok account, asked once; a failure leaves the defaults.
  useEffect(() => {
    for (const key of chosen) {
      const account = accounts.find((a) => a.key === key);
      if (!account || (account.platform !== "youtube" && account.platform !== "tiktok") || key in options) continue;
      setOptions((o) => ({ ...o, [key]: {} }));
      socialApi.options(key).then(
        (answer) => setOptions((o) => ({ ...o, [key]: readAccountOptions(answer) })),
        () => undefined,
      );
    }
  }, [chosen, accounts, options]);

  const chosenAccounts = accounts.filter((a) => chosen.includes(a.key));
  const nets = chosenNetworks(accounts, chosen);
  const current = tab !== null && nets.includes(tab) ? tab : (nets[0] ?? null);
  const publishAt = scheduling ? whenSeconds(when) : undefined;
  const shared: SharedWords = { ...words, publishAt: scheduling ? (publishAt ?? 0) : undefined };
  // The first chosen account of a network speaks for its options.
  const optionsOf = (network: Platform): AccountOptions => {
    const keys = chosenAccounts.filter((a) => a.platform === network).map((a) => a.key);
    const all = keys.map((k) => options[k] ?? {});
    const limits = all.map((o) => o.maxDuration).filter((d): d is number => d !== undefined);
    return { ...(all[0] ?? {}), maxDuration: limits.length > 0 ? Math.min(...limits) : undefined };
  };
  const factsOf = (network: Platform): Facts | null => {
    const fit = fits[network];
    return fit?.state === "done" ? fit.facts : (facts ?? null);
  };
  const requestOf = (network: Platform) => buildPostRequest(network, shared, choices[network], facts ?? null, coverIndex, optionsOf(network));
  const issuesOf = (network: Platform): Issue[] => {
    const f = factsOf(network);
    const out = f ? networkIssues(network, nameOf(network), f, requestOf(network), { maxDuration: optionsOf(network).maxDuration }) : [];
    const brand = network === "tiktok" ? tiktokBrandBlock(choices.tiktok) : null;
    if (brand) out.push({ level: "block", text: brand, media: false, fixable: false });
    return out;
  };
  const checks = Object.fromEntries(nets.map((n) => [n, issuesOf(n)])) as Partial<Record<Platform, Issue[]>>;
  const fitting = Object.values(fits).some((f) => f?.state === "running");
  // Until the file's facts are known its checks are not either: nothing is ready to publish yet.
  const checking = facts === undefined;
  const blocked = checking || nets.some((n) => !isReady(checks[n] ?? []));
  // Ready once the user sees it all: the facts and checks, and every cover frame drawn.
  const ready = facts !== undefined && frames !== undefined && framesDrawn;
  const frameDrawn = () => {
    drawn.current += 1;
    if (drawn.current === frames?.filter(Boolean).length) setFramesDrawn(true);
  };

  const choose = (network: Platform, change: Partial<NetworkChoices>) =>
    setChoices((c) => ({ ...c, [network]: { ...c[network], ...change } }));

  const fit = async (network: Platform) => {
    if (!project || !facts) return;
    setFits((f) => ({ ...f, [network]: { state: "running", fraction: 0 } }));
    try {
      const made = await makeItFit(network, file, project, facts, requestOf(network), (fraction) =>
        setFits((f) => (f[network]?.state === "running" ? { ...f, [network]: { state: "running", fraction } } : f)),
      );
      setFits((f) => ({ ...f, [network]: { state: "done", ...made } }));
    } catch (e) {
      setFits((f) => ({ ...f, [network]: { state: "failed", message: errorMessage(e) } }));
    }
  };

  const publish = async () => {
    setError("");
    setStarting(true);
    try {
      let thumbnail: string | undefined;
      if (nets.includes("youtube")) {
        const big = await backend.filmstrip(file, COVER_FRAMES, 720).catch(() => [] as string[]);
        const frame = big[coverIndex];
        if (frame && !frame.startsWith("data:")) thumbnail = frame;
      }
      const targets = targetAccounts(accounts, chosen).map((account) => {
        const network = account.platform as Platform;
        const request = requestOf(network);
        if (network === "youtube" && thumbnail && choices.youtube?.thumbnail !== false) request.thumbnail = thumbnail;
        const fitted = fits[network];
        return target(account.key, request, fitted?.state === "done" ? fitted.file : undefined);
      });
      const made = await publishTargets(file, targets);
      setSent(made.map((j) => j.id));
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setStarting(false);
    }
  };

  if (sent) {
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

  const cover = frames?.[coverIndex];
  const aspect = facts?.width && facts.height ? facts.width / facts.height : 16 / 9;
  const configured = socialProviders.filter((p) => providers.find((s) => s.platform === p.platform)?.configured);
  const unset = socialProviders.filter((p) => !providers.find((s) => s.platform === p.platform)?.configured);
  return (
    <Sheet onClose={onClose} label="Publish" width={1040} className="publish-sheet" replacing={replacing}>
      <div className="publish-form" data-ready={ready ? "yes" : "no"}>
        <div className="publish-left">
          <h2 className="sheet-title">Publish</h2>
          <div className={"publish-cover" + (aspect < 1 ? " is-tall" : "")} style={{ aspectRatio: String(aspect) }}>
            {cover ? <img src={frameSrc(cover)} alt="" draggable={false} /> : <Icon name="film" size={32} />}
          </div>
          <span className="field-label">Cover</span>
          <div className="publish-frames" role="radiogroup" aria-label="Cover frame">
            {Array.from({ length: COVER_FRAMES }, (_, i) => (
              <button
                key={i}
                type="button"
                role="radio"
                aria-checked={i === coverIndex}
                aria-label={"Frame " + (i + 1)}
                className={"publish-frame" + (i === coverIndex ? " is-chosen" : "")}
                onClick={() => setCoverIndex(i)}
              >
                {frames?.[i] ? (
                  <img src={frameSrc(frames[i])} alt="" draggable={false} onLoad={frameDrawn} onError={frameDrawn} />
                ) : (
                  <span className="publish-frame__blank" />
                )}
              </button>
            ))}
          </div>
          <p className="publish-file">{baseName(file)}</p>
          {facts && (
            <p className="publish-facts" data-testid="publish-facts">
              {(facts.width ?? 0) + "×" + (facts.height ?? 0) + " · " + formatLength(facts.duration) + " · " + format_file_size(facts.bytes)}
            </p>
          )}
        </div>
        <div className="publish-right">
          <span className="field-label">Post to</span>
          {loaded && accounts.length === 0 ? (
            <AccountsList from="publish" />
          ) : (
            <div className="publish-accounts">
              {!loaded
                ? Array.from({ length: 3 }, (_, i) => <div key={i} className="publish-account is-placeholder" aria-hidden />)
                : accounts.map((account) => (
                    <AccountToggle
                      key={account.key}
                      account={account}
                      checked={chosen.includes(account.key)}
                      onChange={(on) => setChosen((c) => (on ? [...c, account.key] : c.filter((k) => k !== account.key)))}
                    />
                  ))}
              {loaded &&
                configured
                  .filter((p) => !accounts.some((a) => a.platform === p.platform))
                  .map((p) => (
                    <Button key={p.platform} size="s" disabled={connecting !== undefined} onClick={() => void connectAccount(p.platform, "publish")}>
                      {connecting === p.platform ? "Waiting for the browser" : "Connect " + p.name}
                    </Button>
                  ))}
              {loaded && unset.length > 0 && <p className="publish-note">{unset.map((p) => p.name).join(", ") + ": not set up yet"}</p>}
              {connectError && (
                <p className="social-error" role="alert">
                  {connectError.message}
                </p>
              )}
            </div>
          )}
          <Field label="Title">
            <input className="fen-input" maxLength={300} placeholder="What it is" value={words.title} onChange={(e) => setWords({ ...words, title: e.currentTarget.value })} />
          </Field>
          <Field label="Caption">
            <textarea className="fen-input publish-textarea" rows={3} placeholder="Say something about it" value={words.caption} onChange={(e) => setWords({ ...words, caption: e.currentTarget.value })} />
          </Field>
          <Field label="Hashtags">
            <input className="fen-input" placeholder="travel porto summer" value={words.hashtags} onChange={(e) => setWords({ ...words, hashtags: e.currentTarget.value })} />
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
            <>
              <div className="publish-tabs" role="tablist" aria-label="Networks">
                {nets.map((n) => {
                  const ok = isReady(checks[n] ?? []);
                  const dot = checking ? "" : ok ? " is-ready" : " is-blocked";
                  return (
                    <button key={n} type="button" role="tab" aria-selected={n === current} className={"publish-tab" + (n === current ? " is-selected" : "")} onClick={() => setTab(n)}>
                      {nameOf(n)}
                      <span className={"publish-dot" + dot} role="img" aria-label={checking ? "Checking the file" : ok ? "Ready" : "Needs a change"} />
                    </button>
                  );
                })}
              </div>
              <div className="publish-panel" role="tabpanel" aria-label={nameOf(current)}>
                <NetworkFields
                  network={current}
                  words={shared}
                  choices={choices[current] ?? {}}
                  options={optionsOf(current)}
                  facts={factsOf(current)}
                  request={requestOf(current)}
                  onChange={(change) => choose(current, change)}
                />
                <ChecksBox
                  network={current}
                  issues={checks[current] ?? []}
                  checking={checking}
                  fit={fits[current]}
                  canFit={!!project && !!facts && fitWouldCure(checks[current] ?? [])}
                  onFit={() => void fit(current)}
                />
              </div>
            </>
          )}
        </div>
      </div>
      <div className="sheet-actions publish-footer">
        <p className="publish-error" role={error ? "alert" : undefined}>
          {error}
        </p>
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="primary" disabled={chosenAccounts.length === 0 || blocked || starting || fitting} onClick={() => void publish()}>
          {publishLabel(chosenAccounts, scheduling, starting)}
        </Button>
      </div>
    </Sheet>
  );
}

function AccountToggle({ account, checked, onChange }: { account: SocialAccount; checked: boolean; onChange: (on: boolean) => void }) {
  const line = nameOf(account.platform) + (account.handle ? " · " + account.handle : "");
  return (
    <label className={"fen-switch publish-account" + (account.needsReconnect ? " is-disabled" : "")} {...(account.needsReconnect ? tooltipProps("Connect this account again in Accounts") : {})}>
      <AccountAvatar account={account} size={28} />
      <span className="publish-account__text">
        <span className="publish-account__name">{account.name}</span>
        <small>{account.needsReconnect ? "Connect again" : line}</small>
      </span>
      <input
        type="checkbox"
        role="switch"
        aria-label={account.name + " on " + nameOf(account.platform)}
        checked={checked && !account.needsReconnect}
        disabled={account.needsReconnect}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span className="fen-switch__track" aria-hidden />
    </label>
  );
}

interface FieldsProps {
  network: Platform;
  words: SharedWords;
  choices: NetworkChoices;
  options: AccountOptions;
  facts: Facts | null;
  request: ReturnType<typeof buildPostRequest>;
  onChange: (change: Partial<NetworkChoices>) => void;
}

function NetworkFields({ network, words, choices, options, facts, request, onChange }: FieldsProps) {
  const name = nameOf(network);
  const brand = choices.disclose === true;
  const captionFields = (
    <>
      <Switch
        label={"Own caption for " + name}
        checked={choices.ownCaption === true}
        // The own caption starts as the shared words; the hashtags are added to it when sending.
        onChange={(on) => onChange(on && choices.caption === undefined ? { ownCaption: on, caption: words.caption.trim() } : { ownCaption: on })}
      />
      {choices.ownCaption && (
        <Field label={"Caption for " + name}>
          <textarea className="fen-input publish-textarea" rows={3} value={choices.caption ?? ""} onChange={(e) => onChange({ caption: e.currentTarget.value })} />
        </Field>
      )}
      <p className="publish-counter" data-testid="publish-counter">
        {counterText(network, request)}
      </p>
    </>
  );
  switch (network) {
    case "youtube": {
      const categories = options.categories?.length ? options.categories : [{ id: "22", name: "People and blogs" }];
      return (
        <div className="publish-fields">
          {captionFields}
          <Field label="Who can watch">
            <Select
              value={request.privacy}
              options={[
                { value: "public", label: "Public" },
                { value: "unlisted", label: "Unlisted" },
                { value: "private", label: "Private" },
              ]}
              onChange={(privacy) => onChange({ privacy })}
            />
          </Field>
          <Field label="Category">
            <Select value={request.categoryId ?? "22"} options={categories.map((c) => ({ value: c.id, label: c.name }))} onChange={(categoryId) => onChange({ categoryId })} />
          </Field>
          <Field label="Playlist">
            <Select
              value={choices.playlistId ?? ""}
              options={[{ value: "", label: "None" }, ...(options.playlists ?? []).map((p) => ({ value: p.id, label: p.name }))]}
              onChange={(playlistId) => onChange({ playlistId: playlistId || undefined })}
            />
          </Field>
          <Field label="Made for children">
            <Select
              value={request.madeForKids ? "yes" : "no"}
              options={[
                { value: "no", label: "No" },
                { value: "yes", label: "Yes" },
              ]}
              onChange={(v) => onChange({ madeForKids: v === "yes" })}
            />
          </Field>
          <Switch label="Use the cover as the thumbnail" hint="Needs a verified YouTube account" checked={choices.thumbnail !== false} onChange={(thumbnail) => onChange({ thumbnail })} />
        </div>
      );
    }
    case "tiktok": {
      const privacy = tiktokPrivacyChoices(options);
      return (
        <div className="publish-fields">
          {options.nickname && <p className="publish-note">Posting as {options.nickname}</p>}
          <Switch label="Send to my TikTok inbox as a draft" hint="Finish and post it in the TikTok app" checked={request.draft} onChange={(draft) => onChange({ draft })} />
          {!request.draft && (
            <>
              <Field label="Who can watch">
                <Select value={request.privacy} options={[{ value: "", label: "Choose" }, ...privacy]} onChange={(v) => onChange({ privacy: v })} />
              </Field>
              {privacy.length === 1 && privacy[0].value === "SELF_ONLY" && <p className="publish-note">Until TikTok approves Fennlow, posts are visible only to you.</p>}
              <Switch label="Comments" checked={!request.disableComment} disabled={options.commentDisabled === true} onChange={(on) => onChange({ disableComment: !on })} />
              <Switch label="Duet" checked={!request.disableDuet} disabled={options.duetDisabled === true} onChange={(on) => onChange({ disableDuet: !on })} />
              <Switch label="Stitch" checked={!request.disableStitch} disabled={options.stitchDisabled === true} onChange={(on) => onChange({ disableStitch: !on })} />
              <Switch
                label="It promotes a brand, product or service"
                checked={brand}
                onChange={(on) => onChange(on ? { disclose: true } : { disclose: false, brandOrganic: false, brandContent: false })}
              />
              {brand && (
                <>
                  <Switch label="Your brand" checked={request.brandOrganic} onChange={(brandOrganic) => onChange({ brandOrganic })} />
                  <Switch label="Branded content" hint="Paid partnership" checked={request.brandContent} onChange={(brandContent) => onChange({ brandContent })} />
                </>
              )}
            </>
          )}
          {captionFields}
          <p className="publish-note">
            By posting, you agree to TikTok's Music Usage Confirmation{request.brandContent ? " and Branded Content Policy" : ""}.
          </p>
        </div>
      );
    }
    case "instagram":
      return (
        <div className="publish-fields">
          {captionFields}
          <Switch label="Also show it in the feed" checked={choices.shareToFeed !== false} onChange={(shareToFeed) => onChange({ shareToFeed })} />
        </div>
      );
    case "facebook":
      return (
        <div className="publish-fields">
          {captionFields}
          <Switch
            label="Post as a Reel"
            hint={facts && !reelShaped(facts) ? "Reels are vertical and 3 to 90 seconds" : undefined}
            checked={request.asReel}
            onChange={(asReel) => onChange({ asReel })}
          />
        </div>
      );
    case "linkedin":
      return (
        <div className="publish-fields">
          {captionFields}
          <Field label="Who can see it">
            <Select
              value={request.privacy}
              options={[
                { value: "PUBLIC", label: "Anyone" },
                { value: "CONNECTIONS", label: "Connections" },
              ]}
              onChange={(privacy) => onChange({ privacy })}
            />
          </Field>
        </div>
      );
    case "x":
      return <div className="publish-fields">{captionFields}</div>;
  }
}

function ChecksBox({
  network,
  issues,
  checking,
  fit,
  canFit,
  onFit,
}: {
  network: Platform;
  issues: Issue[];
  checking: boolean;
  fit: FitState | undefined;
  canFit: boolean;
  onFit: () => void;
}) {
  const name = nameOf(network);
  const pct = fit?.state === "running" ? Math.round(fit.fraction * 100) : 0;
  return (
    <div className="publish-checks" aria-label={"Checks for " + name} role="group">
      {issues.map((issue) => (
        <p key={issue.text} className={"publish-issue is-" + issue.level} role={issue.level === "block" ? "alert" : undefined}>
          <Icon name={issue.level === "info" ? "info" : "warning"} size={14} />
          {issue.text}
        </p>
      ))}
      {checking && <p className="publish-issue">Checking the file…</p>}
      {!checking && isReady(issues) && !fit && (
        <p className="publish-issue is-ready">
          <Icon name="check" size={14} />
          {"Ready for " + name + "."}
        </p>
      )}
      {fit?.state === "running" && (
        <>
          <p className="publish-issue">{"Making a " + name + " version, " + pct + "%"}</p>
          <div className="publish-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct} aria-label={"Making a " + name + " version"}>
            <span style={{ width: pct + "%" }} />
          </div>
        </>
      )}
      {fit?.state === "done" && <p className="publish-issue is-ready">{"Using a version made for " + name + ": " + baseName(fit.file)}</p>}
      {fit?.state === "failed" && (
        <p className="publish-issue is-block" role="alert">
          {fit.message}
        </p>
      )}
      {canFit && (!fit || fit.state === "failed") && (
        <Button size="s" icon="wand" onClick={onFit}>
          Make it fit
        </Button>
      )}
    </div>
  );
}

// The fields one network adds to a post: its own caption and the network's own choices (who can
// watch, category and playlist, TikTok's draft, interactions and brand disclosure, and so on).
import { Field, Select, Switch } from "../kit/controls";
import type { Platform } from "../social/providers";
import { reelShaped, type Facts } from "./checks";
import { nameOf } from "./names";
import {
  counterText,
  tiktokPrivacyChoices,
  type AccountOptions,
  type buildPostRequest,
  type NetworkChoices,
  type SharedWords,
} from "./sheet_logic";

export interface FieldsProps {
  network: Platform;
  words: SharedWords;
  choices: NetworkChoices;
  options: AccountOptions;
  facts: Facts | null;
  request: ReturnType<typeof buildPostRequest>;
  onChange: (change: Partial<NetworkChoices>) => void;
}

export function NetworkFields({ network, words, choices, options, facts, request, onChange }: FieldsProps) {
  const name = nameOf(network);
  const brand = choices.disclose === true;
  const captionFields = (
    <>
      <Switch
        label={"Own caption for " + name}
        checked={choices.ownCaption === true}
        // The own caption starts as the shared words; the hashtags are added to it when sending.
        onChange={(on) =>
          onChange(on && choices.caption === undefined ? { ownCaption: on, caption: words.caption.trim() } : { ownCaption: on })
        }
      />
      {choices.ownCaption && (
        <Field label={"Caption for " + name}>
          <textarea
            className="fen-input publish-textarea"
            rows={3}
            value={choices.caption ?? ""}
            onChange={(e) => onChange({ caption: e.currentTarget.value })}
          />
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
            <Select
              value={request.categoryId ?? "22"}
              options={categories.map((c) => ({ value: c.id, label: c.name }))}
              onChange={(categoryId) => onChange({ categoryId })}
            />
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
          <Switch
            label="Use the cover as the thumbnail"
            hint="Needs a verified YouTube account"
            checked={choices.thumbnail !== false}
            onChange={(thumbnail) => onChange({ thumbnail })}
          />
        </div>
      );
    }
    case "tiktok": {
      const privacy = tiktokPrivacyChoices(options);
      return (
        <div className="publish-fields">
          {options.nickname && <p className="publish-note">Posting as {options.nickname}</p>}
          <Switch
            label="Send to my TikTok inbox as a draft"
            hint="Finish and post it in the TikTok app"
            checked={request.draft}
            onChange={(draft) => onChange({ draft })}
          />
          {!request.draft && (
            <>
              <Field label="Who can watch">
                <Select
                  value={request.privacy}
                  options={[{ value: "", label: "Choose" }, ...privacy]}
                  onChange={(v) => onChange({ privacy: v })}
                />
              </Field>
              {privacy.length === 1 && privacy[0].value === "SELF_ONLY" && (
                <p className="publish-note">Until TikTok approves Fennlow, posts are visible only to you.</p>
              )}
              <Switch
                label="Comments"
                checked={!request.disableComment}
                disabled={options.commentDisabled === true}
                onChange={(on) => onChange({ disableComment: !on })}
              />
              <Switch
                label="Duet"
                checked={!request.disableDuet}
                disabled={options.duetDisabled === true}
                onChange={(on) => onChange({ disableDuet: !on })}
              />
              <Switch
                label="Stitch"
                checked={!request.disableStitch}
                disabled={options.stitchDisabled === true}
                onChange={(on) => onChange({ disableStitch: !on })}
              />
              <Switch
                label="It promotes a brand, product or service"
                checked={brand}
                onChange={(on) => onChange(on ? { disclose: true } : { disclose: false, brandOrganic: false, brandContent: false })}
              />
              {brand && (
                <>
                  <Switch label="Your brand" checked={request.brandOrganic} onChange={(brandOrganic) => onChange({ brandOrganic })} />
                  <Switch
                    label="Branded content"
                    hint="Paid partnership"
                    checked={request.brandContent}
                    onChange={(brandContent) => onChange({ brandContent })}
                  />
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
          <Switch
            label="Also show it in the feed"
            checked={choices.shareToFeed !== false}
            onChange={(shareToFeed) => onChange({ shareToFeed })}
          />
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

// The publish sheet's pure parts: what each network is sent, the words on its
// counters and buttons, the choices it starts with.
import { socialProviders, type Platform } from "../social/providers";
import type { PublishTarget, SocialAccount } from "../social/types";
import {
  captionCount,
  countHashtags,
  countText,
  groupedNumber,
  networkRules,
  requestDefaults,
  type Facts,
  type PostRequest,
} from "./checks";

/** What the user changed for one network; anything absent takes the request's default. */
export interface NetworkChoices {
  ownCaption?: boolean;
  caption?: string;
  privacy?: string;
  categoryId?: string;
  playlistId?: string;
  madeForKids?: boolean;
  /** YouTube: send the cover frame as the thumbnail (on unless switched off). */
  thumbnail?: boolean;
  draft?: boolean;
  disableComment?: boolean;
  disableDuet?: boolean;
  disableStitch?: boolean;
  /** TikTok: "It promotes a brand, product or service". */
  disclose?: boolean;
  brandOrganic?: boolean;
  brandContent?: boolean;
  shareToFeed?: boolean;
  asReel?: boolean;
}

/** What `social_options` tells of a YouTube or TikTok account. */
export interface AccountOptions {
  categories?: { id: string; name: string }[];
  playlists?: { id: string; name: string }[];
  nickname?: string;
  username?: string;
  privacyOptions?: string[];
  commentDisabled?: boolean;
  duetDisabled?: boolean;
  stitchDisabled?: boolean;
  maxDuration?: number;
}

/** The words shared by every network. */
export interface SharedWords {
  title: string;
  caption: string;
  hashtags: string;
  /** Unix seconds when scheduling. */
  publishAt?: number;
}

export const COVER_FRAMES = 10;

export const TIKTOK_PRIVACY: readonly { value: string; label: string }[] = [
  { value: "PUBLIC_TO_EVERYONE", label: "Everyone" },
  { value: "MUTUAL_FOLLOW_FRIENDS", label: "Friends" },
  { value: "FOLLOWER_OF_CREATOR", label: "Followers" },
  { value: "SELF_ONLY", label: "Only me" },
];

/** "#travel, porto  summer" gives travel, porto and summer. */
export function splitTags(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .map((t) => (t.startsWith("#") ? t.slice(1) : t))
    .filter((t) => t !== "");
}

/** Where in the video the cover frame sits: the middle of its tenth. */
export function coverMs(index: number, duration: number): number {
  return Math.round(((index + 0.5) * duration * 1000) / COVER_FRAMES);
}

/** The caption as the network's own, or the shared one, before the hashtags are added. */
export function captionText(words: SharedWords, choices: NetworkChoices = {}): string {
  return (choices.ownCaption ? (choices.caption ?? "") : words.caption).trim();
}

/** The creator's own settings win over the default, never over the user's choice. */
function flag(choice: boolean | undefined, account: boolean | undefined): boolean {
  return choice ?? account ?? false;
}

export function buildPostRequest(
  network: Platform,
  words: SharedWords,
  choices: NetworkChoices = {},
  facts: Facts | null = null,
  coverIndex = 1,
  account: AccountOptions = {},
): PostRequest {
  const text = captionText(words, choices);
  const tags = splitTags(words.hashtags);
  let caption = text;
  if (network !== "youtube" && tags.length > 0) caption = (text !== "" ? text + "\n\n" : "") + tags.map((t) => "#" + t).join(" ");
  const request: PostRequest = {
    ...requestDefaults(),
    title: words.title.trim(),
    caption,
    tags: network === "youtube" ? tags : [],
    privacy: choices.privacy ?? (network === "youtube" ? "public" : network === "linkedin" ? "PUBLIC" : ""),
    madeForKids: choices.madeForKids ?? false,
    draft: choices.draft ?? false,
    disableComment: flag(choices.disableComment, account.commentDisabled),
    disableDuet: flag(choices.disableDuet, account.duetDisabled),
    disableStitch: flag(choices.disableStitch, account.stitchDisabled),
    brandContent: choices.brandContent ?? false,
    brandOrganic: choices.brandOrganic ?? false,
    shareToFeed: choices.shareToFeed ?? true,
    asReel: choices.asReel ?? false,
    categoryId: choices.categoryId ?? "22",
  };
  if (words.publishAt !== undefined) request.publishAt = words.publishAt;
  if (facts) request.coverMs = coverMs(coverIndex, facts.duration);
  if (choices.playlistId) request.playlistId = choices.playlistId;
  return request;
}

/** "273 / 280", "12 / 2,200 · 3 hashtags", "2 / 5,000 · 1 hashtag". */
export function counterText(network: Platform, request: PostRequest): string {
  const rule = networkRules[network];
  const count = captionCount(network, request.caption, request.title);
  const tags = rule.hashtagsMax !== undefined ? " · " + countText(countHashtags(request.caption), "hashtag") : "";
  return count + " / " + groupedNumber(rule.captionMax) + tags;
}

/** TikTok's block of its own: a brand post must say whose brand. */
export function tiktokBrandBlock(choices: NetworkChoices = {}): string | null {
  return choices.disclose && !choices.draft && !choices.brandOrganic && !choices.brandContent
    ? "Choose your brand, branded content or both."
    : null;
}

/** The distinct networks of the chosen accounts, in the accounts' order. */
export function chosenNetworks(accounts: readonly SocialAccount[], chosen: readonly string[]): Platform[] {
  const out: Platform[] = [];
  for (const a of accounts) {
    if (chosen.includes(a.key) && !out.includes(a.platform as Platform)) out.push(a.platform as Platform);
  }
  return out;
}

/** The chosen accounts in the order their jobs are made and listed: by the network table, then as connected. */
export function targetAccounts(accounts: readonly SocialAccount[], chosen: readonly string[]): SocialAccount[] {
  const rank = (a: SocialAccount) => {
    const at = socialProviders.findIndex((p) => p.platform === a.platform);
    return at < 0 ? socialProviders.length : at;
  };
  return accounts.filter((a) => chosen.includes(a.key)).sort((a, b) => rank(a) - rank(b));
}

/** The accounts a sheet opened for these networks starts with. */
export function preselect(accounts: readonly SocialAccount[], networks: readonly string[]): string[] {
  return accounts.filter((a) => networks.includes(a.platform) && !a.needsReconnect).map((a) => a.key);
}

/** The main button's words. */
export function publishLabel(chosen: readonly SocialAccount[], scheduling: boolean, starting: boolean): string {
  if (starting) return "Starting";
  if (chosen.length === 0) return "Choose where to post";
  const target = chosen.length === 1 ? chosen[0].name : chosen.length + " accounts";
  return (scheduling ? "Schedule" : "Publish") + " to " + target;
}

const two = (n: number) => String(n).padStart(2, "0");

/** A local date-time field's value: the start of this quarter hour, one hour on. */
export function initialWhen(now: Date): string {
  const d = new Date(now.getTime());
  d.setMinutes(Math.floor(d.getMinutes() / 15) * 15, 0, 0);
  d.setHours(d.getHours() + 1);
  return (
    String(d.getFullYear()).padStart(4, "0") +
    "-" +
    two(d.getMonth() + 1) +
    "-" +
    two(d.getDate()) +
    "T" +
    two(d.getHours()) +
    ":" +
    two(d.getMinutes())
  );
}

/** Unix seconds of a local date-time field's value; undefined for one that is not a time. */
export function whenSeconds(value: string): number | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value);
  if (!m) return undefined;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  const t = d.getTime();
  return Number.isFinite(t) ? Math.floor(t / 1000) : undefined;
}

/** The privacy choices TikTok offers this creator: its own list, or all four. */
export function tiktokPrivacyChoices(options: AccountOptions = {}): { value: string; label: string }[] {
  const list = options.privacyOptions?.filter((v) => typeof v === "string") ?? [];
  if (list.length === 0) return TIKTOK_PRIVACY.slice();
  return list.map((value) => ({ value, label: TIKTOK_PRIVACY.find((p) => p.value === value)?.label ?? value }));
}

/** The reading of a `social_options` answer, members of the wrong type left out. */
export function readAccountOptions(value: unknown): AccountOptions {
  if (typeof value !== "object" || value === null) return {};
  const v = value as Record<string, unknown>;
  const pairs = (list: unknown) =>
    Array.isArray(list)
      ? list.filter(
          (p): p is { id: string; name: string } =>
            typeof p === "object" && p !== null && typeof p.id === "string" && typeof p.name === "string",
        )
      : undefined;
  const bool = (b: unknown) => (typeof b === "boolean" ? b : undefined);
  return {
    categories: pairs(v.categories),
    playlists: pairs(v.playlists),
    nickname: typeof v.nickname === "string" ? v.nickname : undefined,
    username: typeof v.username === "string" ? v.username : undefined,
    privacyOptions: Array.isArray(v.privacyOptions) ? v.privacyOptions.filter((p): p is string => typeof p === "string") : undefined,
    commentDisabled: bool(v.commentDisabled),
    duetDisabled: bool(v.duetDisabled),
    stitchDisabled: bool(v.stitchDisabled),
    maxDuration: typeof v.maxDuration === "number" && v.maxDuration > 0 ? v.maxDuration : undefined,
  };
}

/** A publish target as `social_publish` takes it, absent values left out. */
export function target(account: string, request: PostRequest, file: string | undefined): PublishTarget {
  const body = { ...request } as Record<string, unknown>;
  return file === undefined ? { account, request: body } : { account, request: body, file };
}

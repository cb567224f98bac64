// The six networks as the page presents them. Whether one can be connected in
// this build comes only from the native side's `social_providers` answer; the
// page carries the names of the client id settings, never a secret.

export type Platform = "youtube" | "tiktok" | "instagram" | "facebook" | "x" | "linkedin";

export interface ProviderRow {
  platform: Platform;
  name: string;
  /** A line icon of the kit. */
  icon: string;
  /** The build setting that gives the network's client id. */
  clientIdEnv: string;
  /** The setting's value in this build, trimmed; "" when the build has none. */
  clientId: string;
  /** One line under the network's name. */
  posts: string;
}

/** What `social_providers` answers per network. */
export interface ProviderStatus {
  platform: string;
  name: string;
  configured: boolean;
}

/**
 * The client id settings, fixed when the page is built (vite.config.ts picks
 * exactly these six names from the build's environment); empty by default.
 */
export const clientIdSettings: Readonly<Record<string, string>> = readClientIds(import.meta.env.FENNLOW_CLIENT_IDS);

export function readClientIds(raw: unknown): Record<string, string> {
  const out: Record<string, string> = Object.create(null);
  let parsed: unknown = raw;
  if (typeof raw === "string") {
    try {
      parsed = JSON.parse(raw);
    } catch {
      return out;
    }
  }
  if (typeof parsed !== "object" || parsed === null) return out;
  for (const [name, value] of Object.entries(parsed)) {
    if (typeof value === "string") out[name] = value;
  }
  return out;
}

function clientIdOf(env: string): string {
  return Object.hasOwn(clientIdSettings, env) ? clientIdSettings[env].trim() : "";
}

const row = (platform: Platform, name: string, icon: string, clientIdEnv: string, posts: string): ProviderRow => ({
  platform,
  name,
  icon,
  clientIdEnv,
  clientId: clientIdOf(clientIdEnv),
  posts,
});

export const socialProviders: readonly ProviderRow[] = [
  row("youtube", "YouTube", "play-box", "FENNLOW_GOOGLE_CLIENT_ID", "Videos and Shorts to your channel"),
  row("tiktok", "TikTok", "short-video", "FENNLOW_TIKTOK_CLIENT_KEY", "Posts, or drafts to your TikTok inbox"),
  row("instagram", "Instagram", "camera", "FENNLOW_INSTAGRAM_APP_ID", "Reels to business and creator accounts"),
  row("facebook", "Facebook", "heart", "FENNLOW_FACEBOOK_APP_ID", "Videos and Reels to Pages you manage"),
  row("x", "X", "share", "FENNLOW_X_CLIENT_ID", "Posts with video"),
  row("linkedin", "LinkedIn", "user", "FENNLOW_LINKEDIN_CLIENT_ID", "Posts with video, for you or your company page"),
];

/** The names of the six client id settings, in network order. */
export const CLIENT_ID_SETTINGS: readonly string[] = socialProviders.map((p) => p.clientIdEnv);

/** The table's row of a network; undefined for a name that is none of the six. */
export function providerOf(platform: string): ProviderRow | undefined {
  return socialProviders.find((p) => p.platform === platform);
}

/** The smaller line of an account without a handle. */
export function kindLabel(kind: string): string {
  switch (kind) {
    case "page":
      return "Page";
    case "organisation":
      return "Company page";
    case "channel":
      return "Channel";
    default:
      return "Profile";
  }
}

// Steps the social page tests share: connecting an account through the fake
// networks as a user would, and reading the posts cache the native side keeps.
import type { Host } from "./host";

/** Connects an account through the browser sign-in: follows the address the program opened next back to it. */
export async function connectAccount(host: Host, platform: string): Promise<void> {
  const index = ((await host.test("opened")) as string[]).length;
  const connecting = host.call("social_connect", { platform });
  // Also runs before the tests, where expect.poll is not at hand.
  let opened: string[] = [];
  for (const until = Date.now() + 30_000; (opened = (await host.test("opened")) as string[]).length <= index;) {
    if (Date.now() > until) throw new Error(`${platform}: the program opened no sign-in address`);
    await new Promise((ok) => setTimeout(ok, 50));
  }
  const signedIn = await (await fetch(opened[index])).text();
  if (!signedIn.includes("You're signed in")) throw new Error(`${platform}: the sign-in page said ${signedIn}`);
  const answer = await connecting;
  if (!answer.ok) throw new Error(`${platform}: connecting failed: ${JSON.stringify(answer.value)}`);
}

export interface Snapshot {
  at: number;
  views?: number;
  likes?: number;
  watchMinutes?: number;
  [name: string]: number | undefined;
}
export interface CachedPost {
  key: string;
  platform: string;
  account: string;
  title: string;
  url?: string;
  thumb?: string;
  thumbUrl?: string;
  publishedAt: number;
  fromFennlow: boolean;
  history: Snapshot[];
}
export interface PostCache {
  posts: CachedPost[];
  refreshed: Record<string, number>;
  notes: Record<string, string>;
}

/** The posts cache a posts command answers; fails with the command's own message. */
export async function postsCache(host: Host, command = "social_posts", args?: unknown): Promise<PostCache> {
  const answer = await host.call(command, args);
  if (!answer.ok) throw new Error(`${command} failed: ${JSON.stringify(answer.value)}`);
  return answer.value as PostCache;
}

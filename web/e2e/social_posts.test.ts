// Posts and numbers through the real native side (the headless host): every
// network's fake posts read by `social_refresh`, merged into "posts.json"
// with their pictures, notes for numbers a network withheld and for a failed
// account, and `social_posts` answering the same cache afterwards.
import { existsSync } from "node:fs";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSocialNetworks, type SocialNetworks } from "../fakes/social";
import { installPostFakes, type PostsFake } from "../fakes/social_posts";
import { startHost, type Host } from "./host";
import { connectAccount, postsCache, type CachedPost as Post } from "./social_steps";

let networks: SocialNetworks;
let fake: PostsFake;
const hosts: Host[] = [];

beforeAll(async () => {
  networks = await startSocialNetworks();
});

afterEach(async () => {
  fake?.remove();
  networks.clear();
  while (hosts.length > 0) await hosts.pop()!.stop();
});

afterAll(async () => {
  await networks?.close();
});

describe("posts and numbers", () => {
  it("reads every network's posts, keeps their pictures and notes, and answers them again", async () => {
    const host = await startHost({ env: networks.env });
    hosts.push(host);
    expect(await postsCache(host, "social_posts")).toEqual({ posts: [], refreshed: {}, notes: {} });
    const platforms = ["youtube", "tiktok", "instagram", "facebook", "x", "linkedin"];
    for (const platform of platforms) await connectAccount(host, platform);
    fake = installPostFakes(networks, 3);
    // One Instagram reel's insights are refused: its numbers are missing, with a note.
    networks.fail("/ig/v23.0/ig-17841400000-1/insights", 400, { error: { message: "Not a professional post" } });

    const first = await postsCache(host, "social_refresh", { account: null });
    const byAccount = new Map<string, Post[]>();
    for (const p of first.posts) byAccount.set(p.account, [...(byAccount.get(p.account) ?? []), p]);
    expect([...byAccount.keys()]).toEqual([
      "youtube:UC-first",
      "youtube:UC-second",
      "tiktok:tt-open-1",
      "instagram:17841400000",
      "facebook:page-1",
      "facebook:page-2",
      "x:x-42",
    ]);
    for (const posts of byAccount.values()) expect(posts.length).toBe(3);
    // The LinkedIn member has no known posts: no posts, and a note saying why.
    expect(first.notes).toEqual({
      "instagram:17841400000": "Instagram shares numbers only for posts made while the account was professional.",
      "linkedin:urn:li:person:li-sub": "LinkedIn shares post numbers for company pages only.",
    });
    expect(Object.keys(first.refreshed).length).toBe(8);

    const video = first.posts.find((p) => p.key === "youtube:UC-first-v-1")!;
    expect(video).toMatchObject({ platform: "youtube", title: "Video 2", fromFennlow: false });
    expect(video.history).toHaveLength(1);
    expect(video.history[0]).toMatchObject({ views: 2037, watchMinutes: 2037 * 0.75, subscribers: 2 });
    const reel = first.posts.find((p) => p.key === "instagram:ig-17841400000-1")!;
    expect(Object.keys(reel.history[0]).sort()).toEqual(["at", "comments", "likes"]);
    // Every picture is stored on this computer.
    for (const p of first.posts) {
      expect(p.thumb, p.key).toBeTruthy();
      expect(existsSync(p.thumb!), p.thumb).toBe(true);
    }

    // A second reading within the hour rewrites the snapshot with the grown numbers;
    // a refused TikTok grant leaves its posts and time, with the reconnect note.
    networks.clear();
    networks.fail("/v2/video/list/", 401, { error: { code: "access_token_invalid", message: "expired" } });
    const second = await postsCache(host, "social_refresh", { account: null });
    const again = second.posts.find((p) => p.key === video.key)!;
    expect(again.history).toHaveLength(1);
    expect(again.history[0].views).toBeGreaterThan(video.history[0].views!);
    expect(second.notes["tiktok:tt-open-1"]).toBe("Connect your TikTok account again.");
    expect(second.notes["instagram:17841400000"]).toBeUndefined();
    expect(second.refreshed["tiktok:tt-open-1"]).toBe(first.refreshed["tiktok:tt-open-1"]);
    expect(second.posts.filter((p) => p.platform === "tiktok")).toHaveLength(3);

    // One account alone, then the cache as stored.
    networks.clear();
    const one = await postsCache(host, "social_refresh", { account: "tiktok:tt-open-1" });
    expect(one.notes["tiktok:tt-open-1"]).toBeUndefined();
    expect(await postsCache(host, "social_posts")).toEqual(one);
  });
});

// The posts and numbers the six fake networks of ./social answer: YouTube's
// channel, uploads playlist, videos and Analytics report; TikTok's video list;
// Instagram's media and insights; Facebook's Page videos and video insights;
// X's timeline and lookup; LinkedIn's organisation posts, share statistics and
// social actions. Every account has `perAccount` posts; their numbers grow by
// one step each time the program reads them. Faults come from the networks'
// own `fail(path, …)`; pictures are the networks' "/pictures/" leaves.
import type { IncomingMessage, ServerResponse } from "node:http";
import { send } from "./services";
import type { ApiRoute, SocialNetworks } from "./social";

export interface PostsFake {
  /** Posts each account has. */
  perAccount: number;
  /** Readings answered so far, by network: each one raises the numbers. */
  reads: Record<string, number>;
  /** Stops answering the readings. */
  remove(): void;
}

const DAY = 86_400;

/** The numbers of post `i` at reading `n`: they only ever grow. */
function numbers(i: number, n: number) {
  const views = 1000 * (i + 1) + 37 * n;
  return { views, likes: Math.floor(views / 10), comments: i + n, shares: Math.floor(n / 2) + i, saves: i, reach: Math.floor(views * 0.8) };
}

function ids(url: URL, name: string): string[] {
  return (url.searchParams.get(name) ?? "").split(",").filter((id) => id !== "");
}

export function installPostFakes(networks: SocialNetworks, perAccount = 3): PostsFake {
  const fake: PostsFake = { perAccount, reads: {}, remove: () => {} };
  const now = Math.floor(Date.now() / 1000);
  const picture = (id: string) => `${networks.url}/pictures/post-${encodeURIComponent(id)}.jpg`;
  const iso = (i: number) => new Date((now - (i + 1) * DAY) * 1000).toISOString();
  const read = (network: string) => (fake.reads[network] = (fake.reads[network] ?? 0) + 1);
  const count = (network: string) => fake.reads[network] ?? 0;
  const index = (id: string) => Number(id.slice(id.lastIndexOf("-") + 1)) || 0;
  const posts = (prefix: string) => Array.from({ length: fake.perAccount }, (_, i) => ({ id: `${prefix}-${i}`, i }));

  const route: ApiRoute = (req: IncomingMessage, url: URL, res: ServerResponse) => {
    const path = url.pathname;
    const json = (value: unknown) => (send(res, 200, value), true);
    let m: RegExpMatchArray | null;

    // YouTube
    if (path === "/youtube/v3/channels" && url.searchParams.get("part") === "contentDetails") {
      const id = url.searchParams.get("id") ?? "";
      return json({ items: [{ id, contentDetails: { relatedPlaylists: { uploads: `UU${id}` } } }] });
    }
    if (path === "/youtube/v3/playlistItems") {
      const channel = (url.searchParams.get("playlistId") ?? "").slice(2);
      return json({ items: posts(`${channel}-v`).map((p) => ({ contentDetails: { videoId: p.id } })) });
    }
    if (path === "/youtube/v3/videos" && url.searchParams.get("part") === "snippet,statistics,contentDetails") {
      const n = read("youtube");
      return json({
        items: ids(url, "id").map((id) => {
          const i = index(id);
          const c = numbers(i, n);
          return {
            id,
            snippet: { title: `Video ${i + 1}`, publishedAt: iso(i), thumbnails: { medium: { url: picture(id) } } },
            contentDetails: { duration: `PT${i + 1}M${i}S` },
            statistics: { viewCount: String(c.views), likeCount: String(c.likes), commentCount: String(c.comments) },
          };
        }),
      });
    }
    if (path === "/v2/reports") {
      const filter = (url.searchParams.get("filters") ?? "").replace(/^video==/, "");
      const n = count("youtube");
      return json({
        columnHeaders: ["video", "views", "estimatedMinutesWatched", "likes", "comments", "shares", "subscribersGained"].map((name) => ({
          name,
        })),
        rows: filter.split(",").map((id) => {
          const c = numbers(index(id), n);
          return [id, c.views, c.views * 0.75, c.likes, c.comments, c.shares, index(id) + 1];
        }),
      });
    }

    // TikTok
    if (path === "/v2/video/list/" && req.method === "POST") {
      const n = read("tiktok");
      return json({
        error: { code: "ok" },
        data: {
          videos: posts("tt").map(({ id, i }) => {
            const c = numbers(i, n);
            return {
              id,
              title: `Clip ${i + 1}`,
              cover_image_url: picture(id),
              share_url: `${networks.url}/@tikmaker/video/${id}`,
              create_time: now - (i + 1) * DAY,
              duration: 15 + i,
              width: 1080,
              height: 1920,
              view_count: c.views,
              like_count: c.likes,
              comment_count: c.comments,
              share_count: c.shares,
            };
          }),
        },
      });
    }

    // Instagram
    if ((m = path.match(/^\/ig\/v23\.0\/([^/]+)\/media$/))) {
      read("instagram");
      return json({
        data: posts(`ig-${decodeURIComponent(m[1])}`).map(({ id, i }) => ({
          id,
          caption: `Reel ${i + 1}\nwith a second line`,
          media_type: "VIDEO",
          media_product_type: "REELS",
          thumbnail_url: picture(id),
          permalink: `${networks.url}/reel/${id}`,
          timestamp: iso(i).replace(".000Z", "+0000"),
          like_count: numbers(i, count("instagram")).likes,
          comments_count: numbers(i, count("instagram")).comments,
        })),
      });
    }
    if ((m = path.match(/^\/ig\/v23\.0\/([^/]+)\/insights$/))) {
      const c = numbers(index(decodeURIComponent(m[1])), count("instagram"));
      const value = (name: string, v: number) => ({ name, values: [{ value: v }] });
      return json({
        data: [
          value("views", c.views),
          value("reach", c.reach),
          value("likes", c.likes),
          value("comments", c.comments),
          value("saved", c.saves),
          value("shares", c.shares),
        ],
      });
    }

    // Facebook
    if ((m = path.match(/^\/fb\/v23\.0\/([^/]+)\/videos$/))) {
      read("facebook");
      return json({
        data: posts(`fb-${decodeURIComponent(m[1])}`).map(({ id, i }) => ({
          id,
          title: `Page video ${i + 1}`,
          permalink_url: `/videos/${id}`,
          picture: picture(id),
          created_time: iso(i).replace(".000Z", "+0000"),
          length: 30.5 + i,
        })),
      });
    }
    if ((m = path.match(/^\/fb\/v23\.0\/([^/]+)\/video_insights$/))) {
      const c = numbers(index(decodeURIComponent(m[1])), count("facebook"));
      const value = (name: string, v: unknown) => ({ name, values: [{ value: v }] });
      return json({
        data: [
          value("total_video_views", c.views),
          value("total_video_impressions_unique", c.reach),
          value("total_video_view_total_time", c.views * 45_000),
          value("total_video_reactions_by_type_total", { like: c.likes, love: 1 }),
          value("total_video_stories_by_action_type", { comment: c.comments, share: c.shares }),
        ],
      });
    }

    // X
    const tweet = (id: string, n: number) => {
      const i = index(id);
      const c = numbers(i, n);
      return {
        id,
        text: `Post ${i + 1} with a video`,
        created_at: iso(i),
        attachments: { media_keys: [`m-${id}`] },
        public_metrics: {
          impression_count: c.views,
          like_count: c.likes,
          reply_count: c.comments,
          retweet_count: c.shares,
          quote_count: 1,
          bookmark_count: c.saves,
        },
      };
    };
    const media = (list: string[]) =>
      list.map((id) => ({ media_key: `m-${id}`, type: "video", duration_ms: 15_500, preview_image_url: picture(id) }));
    if ((m = path.match(/^\/2\/users\/([^/]+)\/tweets$/))) {
      const n = read("x");
      const list = posts(`x-${decodeURIComponent(m[1])}`).map((p) => p.id);
      return json({ data: list.map((id) => tweet(id, n)), includes: { media: media(list) } });
    }
    if (path === "/2/tweets" && req.method === "GET") {
      const n = read("x");
      const list = ids(url, "ids");
      return json({ data: list.map((id) => tweet(id, n)), includes: { media: media(list) } });
    }

    // LinkedIn
    if (path === "/rest/posts") {
      read("linkedin");
      const author = url.searchParams.get("author") ?? "";
      return json({
        elements: posts(`urn:li:share:${author.split(":").pop()}`).map(({ id, i }) => ({
          id,
          commentary: `Company post ${i + 1}`,
          content: { media: { id: `urn:li:video:${i}`, title: `Company video ${i + 1}` } },
          publishedAt: (now - (i + 1) * DAY) * 1000,
        })),
      });
    }
    if (path === "/rest/organizationalEntityShareStatistics") {
      const shares = (url.searchParams.get("shares") ?? "")
        .replace(/^List\(|\)$/g, "")
        .split(",")
        .filter(Boolean);
      return json({
        elements: shares.map((id) => {
          const c = numbers(index(id), count("linkedin"));
          return {
            share: id,
            totalShareStatistics: {
              impressionCount: c.views,
              uniqueImpressionsCount: c.reach,
              likeCount: c.likes,
              commentCount: c.comments,
              shareCount: c.shares,
            },
          };
        }),
      });
    }
    if ((m = path.match(/^\/rest\/socialActions\/(.+)$/))) {
      const c = numbers(index(decodeURIComponent(m[1])), read("linkedin"));
      return json({ likesSummary: { totalLikes: c.likes }, commentsSummary: { aggregatedTotalComments: c.comments } });
    }
    return false;
  };
  networks.apiRoutes.push(route);
  fake.remove = () => {
    const at = networks.apiRoutes.indexOf(route);
    if (at >= 0) networks.apiRoutes.splice(at, 1);
  };
  return fake;
}

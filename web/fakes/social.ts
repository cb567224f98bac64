// The six social networks and the maker's social token service as one small
// server of our own on 127.0.0.1: each network's authorise page (which signs
// the user in at once and sends the browser back), its token answers (X
// straight, the others through the maker's "/api/social/<network>/token",
// with PKCE for YouTube and X and refresh tokens that work once), the
// account, options and revocation leaves the program reads, and the maker's
// callback that forwards the browser to the program's loopback listener.
// Tests tell it to fail, and read what it got.
import { createHash, randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { body, send } from "./services";

export type Network = "youtube" | "tiktok" | "instagram" | "facebook" | "x" | "linkedin";

export interface FacebookPage {
  id: string;
  name: string;
  tasks?: string[];
}

/** A further API leaf of the networks: answers and returns true, or leaves the request to the others. */
export type ApiRoute = (req: IncomingMessage, url: URL, res: ServerResponse, body: string) => boolean;

export interface SocialNetworks {
  url: string;
  host: string;
  /** Points the program at these networks, with a client id for each. */
  env: Record<string, string>;
  /** Answers a path with this status, body and headers, `times` times (always when omitted). */
  fail(path: string, status: number, body?: unknown, headers?: Record<string, string>, times?: number): void;
  clear(): void;
  /** Takes requests to a path and never answers them (an unreachable host). */
  hang(path: string): void;
  count(path: string): number;
  /** Bodies (JSON or form text) received by a path, in order. */
  bodies(path: string): string[];
  /** Lifetime of the access tokens handed out from now on. */
  expiresIn: number;
  /** The YouTube channels of the Google login; a `picture` names a file under "/pictures/", served by this server. */
  channels: { id: string; title: string; picture?: string }[];
  /** The Pages the Facebook person manages. */
  pages: FacebookPage[];
  /** Refresh tokens revoked at the networks or the maker's service. */
  revoked: string[];
  /** Access tokens accepted by the network APIs. */
  liveAccess: Set<string>;
  /** Further API leaves, asked in order after the token check (the posts readings add theirs). */
  apiRoutes: ApiRoute[];
  close(): Promise<void>;
}

export const clientIds: Record<string, string> = {
  FENNLOW_GOOGLE_CLIENT_ID: "yt-client",
  FENNLOW_TIKTOK_CLIENT_KEY: "tt-client",
  FENNLOW_INSTAGRAM_APP_ID: "ig-client",
  FENNLOW_FACEBOOK_APP_ID: "fb-client",
  FENNLOW_X_CLIENT_ID: "x-client",
  FENNLOW_LINKEDIN_CLIENT_ID: "li-client",
};

const clientIdOf: Record<Network, string> = {
  youtube: clientIds.FENNLOW_GOOGLE_CLIENT_ID,
  tiktok: clientIds.FENNLOW_TIKTOK_CLIENT_KEY,
  instagram: clientIds.FENNLOW_INSTAGRAM_APP_ID,
  facebook: clientIds.FENNLOW_FACEBOOK_APP_ID,
  x: clientIds.FENNLOW_X_CLIENT_ID,
  linkedin: clientIds.FENNLOW_LINKEDIN_CLIENT_ID,
};

const authorizePaths: Record<string, Network> = {
  "/o/oauth2/v2/auth": "youtube",
  "/v2/auth/authorize/": "tiktok",
  "/oauth/authorize": "instagram",
  "/v23.0/dialog/oauth": "facebook",
  "/i/oauth2/authorize": "x",
  "/oauth/v2/authorization": "linkedin",
};

// A 16 × 16 sky-blue JPEG: every account picture the fake hands out.
const PICTURE = Buffer.from(
  "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgQEBMQExYWFhYWFhoYGhsbGxoaGhobGxsdHR0iIiIdHR0bGx0dICAiIiUmJSMjIiMmJigoKDAwLi44ODpFRVP/xABMAAEBAAAAAAAAAAAAAAAAAAAABQEBAQAAAAAAAAAAAAAAAAAABgcQAQAAAAAAAAAAAAAAAAAAAAARAQAAAAAAAAAAAAAAAAAAAAD/wAARCAAQABADASIAAhEAAxEA/9oADAMBAAIRAxEAPwC4AaJu/9k=",
  "base64",
);

function redirect(res: ServerResponse, to: string) {
  res.writeHead(302, { location: to, "content-length": 0 });
  res.end();
}

export async function startSocialNetworks(): Promise<SocialNetworks> {
  const failures = new Map<string, { status: number; body: unknown; headers: Record<string, string>; times: number }>();
  const counts = new Map<string, number>();
  const received = new Map<string, string[]>();
  const codes = new Map<string, { network: Network; challenge: string; redirect: string; clientId: string }>();
  const liveRefresh = new Map<string, Network>();
  const liveAccess = new Set<string>();
  const revoked: string[] = [];
  const hanging = new Set<string>();
  let base = "";
  const token = (prefix: string) => `${prefix}-${randomBytes(9).toString("hex")}`;

  const state: SocialNetworks = {
    url: "",
    host: "",
    env: {},
    fail: (path, status, body = {}, headers = {}, times = Infinity) => void failures.set(path, { status, body, headers, times }),
    clear: () => {
      failures.clear();
      hanging.clear();
    },
    hang: (path) => void hanging.add(path),
    count: (path) => counts.get(path) ?? 0,
    bodies: (path) => received.get(path) ?? [],
    expiresIn: 3600,
    channels: [
      { id: "UC-first", title: "First channel" },
      { id: "UC-second", title: "Second channel" },
    ],
    pages: [
      { id: "page-1", name: "Bakery", tasks: ["MANAGE", "CREATE_CONTENT"] },
      { id: "page-2", name: "Band", tasks: ["CREATE_CONTENT"] },
      { id: "page-3", name: "Read only", tasks: ["ANALYZE"] },
    ],
    revoked,
    liveAccess,
    apiRoutes: [],
    close: async () => {},
  };

  // A token answer: a fresh access token, and a refresh token that works once.
  const tokens = (network: Network) => {
    const access = token(`${network}-a`);
    liveAccess.add(access);
    const answer: Record<string, unknown> = { access_token: access, token_type: "Bearer", expires_in: state.expiresIn };
    if (network !== "facebook" && network !== "instagram") {
      const refresh = token(`${network}-r`);
      liveRefresh.set(refresh, network);
      answer.refresh_token = refresh;
    }
    if (network === "tiktok") answer.open_id = "tt-open-1";
    if (network === "instagram") answer.user_id = 17841400000;
    return answer;
  };

  const exchange = (network: Network, form: Record<string, string>, res: ServerResponse) => {
    if (form.grant_type === "authorization_code") {
      const entry = codes.get(form.code ?? "");
      codes.delete(form.code ?? "");
      if (!entry || entry.network !== network || entry.redirect !== form.redirect_uri) {
        return send(res, 400, { error: "invalid_grant" });
      }
      if (network === "youtube" || network === "x") {
        const challenge = createHash("sha256")
          .update(form.code_verifier ?? "")
          .digest("base64url");
        if (challenge !== entry.challenge) return send(res, 400, { error: "invalid_grant" });
      } else if ("code_verifier" in form) {
        return send(res, 400, { error: "invalid_request" });
      }
      if (network === "x" && form.client_id !== entry.clientId) return send(res, 401, { error: "invalid_client" });
      return send(res, 200, tokens(network));
    }
    if (form.grant_type === "refresh_token") {
      if (liveRefresh.get(form.refresh_token ?? "") !== network) return send(res, 400, { error: "invalid_grant" });
      liveRefresh.delete(form.refresh_token ?? "");
      return send(res, 200, tokens(network));
    }
    return send(res, 400, { error: "unsupported_grant_type" });
  };

  const bearer = (req: IncomingMessage, url: URL) => {
    const header = req.headers.authorization ?? "";
    return header.startsWith("Bearer ") ? header.slice(7) : (url.searchParams.get("access_token") ?? "");
  };

  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", base);
    const path = url.pathname;
    counts.set(path, (counts.get(path) ?? 0) + 1);
    const text = await body(req);
    received.set(path, [...(received.get(path) ?? []), text]);
    if (hanging.has(path)) return;
    const failure = failures.get(path);
    if (failure && failure.times > 0) {
      failure.times -= 1;
      return send(res, failure.status, failure.body, failure.headers);
    }
    const json = (() => {
      try {
        return JSON.parse(text) as Record<string, string>;
      } catch {
        return {} as Record<string, string>;
      }
    })();
    const form = Object.fromEntries(new URLSearchParams(text)) as Record<string, string>;

    const network = authorizePaths[path];
    if (network) {
      // The user agrees at once.
      const q = url.searchParams;
      const idName = network === "tiktok" ? "client_key" : "client_id";
      if (q.get(idName) !== clientIdOf[network]) {
        return send(res, 400, { error: "unknown_client" });
      }
      const pkce = network === "youtube" || network === "x";
      if (pkce !== (q.get("code_challenge_method") === "S256")) return send(res, 400, { error: "invalid_request" });
      const code = token("code");
      codes.set(code, {
        network,
        challenge: q.get("code_challenge") ?? "",
        redirect: q.get("redirect_uri") ?? "",
        clientId: q.get(idName) ?? "",
      });
      const back = new URL(q.get("redirect_uri") ?? "");
      back.searchParams.set("code", code);
      back.searchParams.set("state", q.get("state") ?? "");
      if (network === "youtube") back.searchParams.set("iss", base);
      return redirect(res, back.toString());
    }

    const social = path.match(/^\/api\/social\/([a-z]+)\/(token|callback|revoke)$/);
    if (social) {
      const [, name, leaf] = social as unknown as [string, Network, string];
      if (leaf === "callback") {
        const stateText = url.searchParams.get("state") ?? "";
        const port = stateText.slice(0, stateText.indexOf("."));
        const back = new URL(`http://127.0.0.1:${port}/callback`);
        for (const key of ["state", "code", "error", "error_description"]) {
          const v = url.searchParams.get(key);
          if (v !== null) back.searchParams.set(key, v);
        }
        return redirect(res, back.toString());
      }
      if (leaf === "revoke") {
        revoked.push(json.token ?? "");
        return send(res, 200, {});
      }
      if ("client_id" in json) return send(res, 400, { error: "invalid_request" });
      return exchange(name, json, res);
    }
    if (path === "/2/oauth2/token") return exchange("x", form, res);
    if (path === "/google/revoke" || path === "/2/oauth2/revoke") {
      revoked.push(form.token ?? "");
      liveRefresh.delete(form.token ?? "");
      return send(res, 200, {});
    }

    // Account pictures are public addresses.
    if (path.startsWith("/pictures/")) {
      res.writeHead(200, { "content-type": "image/jpeg", "content-length": PICTURE.length });
      return void res.end(PICTURE);
    }

    // The networks' APIs answer only live access tokens.
    if (!liveAccess.has(bearer(req, url))) return send(res, 401, { error: { code: 190, message: "Invalid token." } });
    if (state.apiRoutes.some((route) => route(req, url, res, text))) return;
    switch (path) {
      case "/youtube/v3/channels":
        return send(res, 200, {
          items: state.channels.map((c) => ({
            id: c.id,
            snippet: {
              title: c.title,
              customUrl: `@${c.id}`,
              ...(c.picture ? { thumbnails: { default: { url: `${base}/pictures/${c.picture}` } } } : {}),
            },
          })),
        });
      case "/youtube/v3/videoCategories":
        return send(res, 200, {
          items: [
            { id: "1", snippet: { title: "Film & Animation", assignable: true } },
            { id: "18", snippet: { title: "Short Movies", assignable: false } },
            { id: "22", snippet: { title: "People & Blogs", assignable: true } },
          ],
        });
      case "/youtube/v3/playlists":
        return send(res, 200, { items: [{ id: "PL-1", snippet: { title: "Shorts" } }] });
      case "/v2/user/info/":
        return send(res, 200, {
          error: { code: "ok" },
          data: { user: { open_id: "tt-open-1", display_name: "Tik Maker", username: "tikmaker" } },
        });
      case "/v2/post/publish/creator_info/query/":
        return send(res, 200, {
          error: { code: "ok" },
          data: {
            creator_nickname: "Tik Maker",
            creator_username: "tikmaker",
            privacy_level_options: ["PUBLIC_TO_EVERYONE", "SELF_ONLY"],
            comment_disabled: false,
            duet_disabled: true,
            max_video_post_duration_sec: 600,
          },
        });
      case "/ig/v23.0/me":
        return send(res, 200, { user_id: "17841400000", username: "gram", account_type: "BUSINESS" });
      case "/ig/v23.0/refresh_access_token":
        return send(res, 200, tokens("instagram"));
      case "/fb/v23.0/me":
        return send(res, 200, { id: "fb-person-1", name: "Pat" });
      case "/fb/v23.0/me/accounts":
        return send(res, 200, {
          data: state.pages.map((p) => ({
            id: p.id,
            name: p.name,
            access_token: (() => {
              const t = token("fb-page");
              liveAccess.add(t);
              return t;
            })(),
            tasks: p.tasks,
          })),
        });
      case "/2/users/me":
        return send(res, 200, { data: { id: "x-42", name: "Ex", username: "ex" } });
      case "/v2/userinfo":
        return send(res, 200, { sub: "li-sub", name: "Lin Kedin" });
      default:
        if (req.method === "DELETE" && /^\/fb\/v23\.0\/[^/]+\/permissions$/.test(path)) {
          revoked.push(url.searchParams.get("access_token") ?? "");
          return send(res, 200, { success: true });
        }
        return send(res, 404, { error: "not_found" });
    }
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as AddressInfo).port;
  base = `http://127.0.0.1:${port}`;
  state.url = base;
  state.host = `127.0.0.1:${port}`;
  state.env = {
    FENNLOW_SITE_URL: base,
    FENNLOW_TEST_HOSTS: state.host,
    FENNLOW_SOCIAL_GOOGLE_API: base,
    FENNLOW_SOCIAL_YOUTUBE_ANALYTICS: base,
    FENNLOW_SOCIAL_GOOGLE_REVOKE: `${base}/google/revoke`,
    FENNLOW_SOCIAL_GOOGLE_ACCOUNTS: base,
    FENNLOW_SOCIAL_TIKTOK_API: base,
    FENNLOW_SOCIAL_TIKTOK_WEB: base,
    FENNLOW_SOCIAL_INSTAGRAM_GRAPH: `${base}/ig/v23.0`,
    FENNLOW_SOCIAL_INSTAGRAM_WEB: base,
    FENNLOW_SOCIAL_FACEBOOK_GRAPH: `${base}/fb/v23.0`,
    FENNLOW_SOCIAL_FACEBOOK_VIDEO: `${base}/fb/v23.0`,
    FENNLOW_SOCIAL_FACEBOOK_WEB: base,
    FENNLOW_SOCIAL_X_API: base,
    FENNLOW_SOCIAL_X_WEB: base,
    FENNLOW_SOCIAL_LINKEDIN_API: base,
    FENNLOW_SOCIAL_LINKEDIN_WEB: base,
    ...clientIds,
  };
  state.close = () =>
    new Promise<void>((ok) => {
      server.closeAllConnections();
      server.close(() => ok());
    });
  return state;
}

import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "./deferred";

// The native side as the social client sees it: one handler per command, and
// the "social-upload" listener the store installs.
const native = vi.hoisted(() => ({
  handlers: new Map<string, (args: Record<string, unknown>) => unknown>(),
  calls: [] as [string, unknown][],
  upload: null as null | ((payload: unknown) => void),
}));
vi.mock("../src/backend/backend", () => ({
  invoke: (command: string, args?: Record<string, unknown>) => {
    native.calls.push([command, args]);
    const handler = native.handlers.get(command);
    if (!handler) return Promise.reject({ code: "invalid", message: `Command ${command} not found` });
    try {
      return Promise.resolve(handler(args ?? {}));
    } catch (e) {
      return Promise.reject(e);
    }
  },
  listen: (event: string, handler: (e: { payload: unknown }) => void) => {
    if (event === "social-upload") native.upload = (payload) => handler({ payload });
    return Promise.resolve(() => undefined);
  },
  backend: { fileSrc: (path: string) => `http://127.0.0.1:9/media/${encodeURIComponent(path)}` },
}));

type Store = typeof import("../src/social/store");
let social: Store;

const yt = { key: "youtube:UC1", platform: "youtube", remoteId: "UC1", name: "Ada Lovelace", kind: "channel", connectedAt: 1 };
const xa = { key: "x:42", platform: "x", remoteId: "42", name: "Ada", handle: "@ada", kind: "profile", connectedAt: 2 };
const providers = [
  { platform: "youtube", name: "YouTube", configured: true },
  { platform: "x", name: "X", configured: true },
];
const job = (id: string, state: string) => ({ id, account: yt.key, platform: "youtube", state });
const count = (command: string) => native.calls.filter(([c]) => c === command).length;

function answer(command: string, value: unknown) {
  native.handlers.set(command, () => value);
}

beforeEach(async () => {
  native.handlers.clear();
  native.calls.length = 0;
  native.upload = null;
  answer("social_providers", providers);
  answer("social_accounts", [yt]);
  answer("social_uploads", [job("j2", "uploading"), job("j1", "done")]);
  answer("social_posts", { posts: [], refreshed: {}, notes: {} });
  vi.resetModules();
  social = await import("../src/social/store");
});

describe("the first load", () => {
  it("is shared by concurrent callers and fills the store in one update", async () => {
    const updates: boolean[] = [];
    social.useSocial.subscribe((s) => updates.push(s.loaded));
    await Promise.all([social.loadSocial(), social.loadSocial(), social.loadSocial()]);
    await social.loadSocial();
    for (const command of ["social_providers", "social_accounts", "social_uploads", "social_posts"]) {
      expect(count(command)).toBe(1);
    }
    expect(updates).toEqual([true]);
    expect(social.useSocial.getState()).toMatchObject({ loaded: true, providers, accounts: [yt] });
    expect(social.useSocial.getState().jobs.map((j) => j.id)).toEqual(["j2", "j1"]);
  });

  it("runs its four calls at once", async () => {
    const slow = deferred<unknown>();
    native.handlers.set("social_posts", () => slow.promise);
    const load = social.loadSocial();
    await Promise.resolve();
    expect(native.calls.map(([c]) => c)).toEqual(
      expect.arrayContaining(["social_providers", "social_accounts", "social_uploads", "social_posts"]),
    );
    slow.resolve({ posts: [], refreshed: {}, notes: {} });
    await load;
  });

  it("rejects every waiting caller when a call fails, and the next call starts again", async () => {
    native.handlers.set("social_posts", () => {
      throw { code: "invalid", message: "Command social_posts not found" };
    });
    const both = [social.loadSocial(), social.loadSocial()];
    for (const p of both) await expect(p).rejects.toEqual({ code: "invalid", message: "Command social_posts not found" });
    expect(social.useSocial.getState().loaded).toBe(false);
    expect(count("social_providers")).toBe(1);

    answer("social_posts", { posts: [], refreshed: {}, notes: {} });
    await social.loadSocial();
    expect(count("social_providers")).toBe(2);
    expect(social.useSocial.getState().loaded).toBe(true);
  });

  it("loads in a build without posts or uploads (the placeholders' empty answers)", async () => {
    answer("social_uploads", []);
    await social.loadSocial();
    expect(social.useSocial.getState()).toMatchObject({ jobs: [], cache: { posts: [], refreshed: {}, notes: {} } });
  });
});

describe("upload events", () => {
  it.each([
    ["a known job is replaced in place", job("j1", "failed"), ["j2", "j1"], "failed"],
    ["an unknown job is put first", job("j9", "queued"), ["j9", "j2", "j1"], "queued"],
  ])("%s", async (_name, event, order, state) => {
    await social.loadSocial();
    native.upload!(event);
    const jobs = social.useSocial.getState().jobs;
    expect(jobs.map((j) => j.id)).toEqual(order);
    expect(jobs.find((j) => j.id === event.id)?.state).toBe(state);
  });

  it("reloads the posts once when a job turns done, not again for a second done", async () => {
    await social.loadSocial();
    const reloaded = { posts: [{ key: "youtube:v1" }], refreshed: { [yt.key]: 5 }, notes: {} };
    answer("social_posts", reloaded);
    native.upload!(job("j2", "processing"));
    native.upload!(job("j2", "done"));
    native.upload!(job("j2", "done"));
    native.upload!(job("j1", "done"));
    await vi.waitFor(() => expect(social.useSocial.getState().cache).toEqual(reloaded));
    expect(count("social_posts")).toBe(2);
  });

  it("keeps events that arrive while the first load runs", async () => {
    const uploads = deferred<unknown>();
    native.handlers.set("social_uploads", () => uploads.promise);
    const load = social.loadSocial();
    await vi.waitFor(() => expect(native.upload).not.toBeNull());
    native.upload!(job("j3", "queued"));
    uploads.resolve([job("j2", "uploading")]);
    await load;
    expect(social.useSocial.getState().jobs.map((j) => j.id)).toEqual(["j3", "j2"]);
  });

  it("ignores payloads that carry no job id", async () => {
    await social.loadSocial();
    for (const bad of [null, "done", 7, { state: "done" }, { id: 4 }]) native.upload!(bad);
    expect(social.useSocial.getState().jobs.map((j) => j.id)).toEqual(["j2", "j1"]);
  });
});

describe("refreshing posts", () => {
  const now = () => Math.floor(Date.now() / 1000);
  const fresh = { posts: [{ key: "p" }], refreshed: { [yt.key]: 1, [xa.key]: 1 }, notes: {} };

  it.each([
    ["every account refreshed 5 minutes ago, stale 15", () => ({ [yt.key]: now() - 300, [xa.key]: now() - 300 }), 15, 0],
    ["one account never refreshed, stale 15", () => ({ [yt.key]: now() - 300 }), 15, 1],
    ["one account refreshed 20 minutes ago, stale 15", () => ({ [yt.key]: now() - 1200, [xa.key]: now() }), 15, 1],
    ["no stale given", () => ({ [yt.key]: now(), [xa.key]: now() }), undefined, 1],
  ])("%s", async (_name, refreshed, stale, requests) => {
    answer("social_refresh", fresh);
    social.useSocial.setState({ accounts: [yt, xa], cache: { posts: [], refreshed: refreshed(), notes: {} } });
    await social.refreshPosts({ stale });
    expect(count("social_refresh")).toBe(requests);
    if (requests) expect(native.calls.find(([c]) => c === "social_refresh")?.[1]).toEqual({ account: null });
  });

  it("does nothing without accounts, and returns at once while a refresh runs", async () => {
    await social.refreshPosts();
    expect(count("social_refresh")).toBe(0);

    const running = deferred<unknown>();
    native.handlers.set("social_refresh", () => running.promise);
    social.useSocial.setState({ accounts: [yt] });
    const first = social.refreshPosts();
    expect(social.useSocial.getState().refreshing).toBe(true);
    await social.refreshPosts();
    expect(count("social_refresh")).toBe(1);
    running.resolve(fresh);
    await first;
    expect(social.useSocial.getState()).toMatchObject({ refreshing: false, cache: fresh });
  });

  it("shows at once an account the refresh found needing to connect again", async () => {
    social.useSocial.setState({ accounts: [yt, xa] });
    answer("social_refresh", fresh);
    answer("social_accounts", [{ ...yt, needsReconnect: true }, xa]);
    await social.refreshPosts();
    expect(social.useSocial.getState().accounts).toEqual([{ ...yt, needsReconnect: true }, xa]);
  });

  it("clears refreshing and keeps the cache when the refresh fails", async () => {
    const before = { posts: [{ key: "old" }], refreshed: {}, notes: {} };
    social.useSocial.setState({ accounts: [yt], cache: before });
    native.handlers.set("social_refresh", () => {
      throw { code: "network", message: "Fennlow can't reach the internet. Check your connection." };
    });
    await expect(social.refreshPosts()).rejects.toMatchObject({ code: "network" });
    expect(social.useSocial.getState()).toMatchObject({ refreshing: false, cache: before });
  });
});

describe("asking the accounts again behind a shown list", () => {
  it("runs the first load when the store has none", async () => {
    await social.refreshAccounts();
    for (const command of ["social_providers", "social_accounts", "social_uploads", "social_posts"]) expect(count(command)).toBe(1);
    expect(social.useSocial.getState()).toMatchObject({ loaded: true, accounts: [yt] });
  });

  it("asks only the networks and accounts, takes what changed and leaves an unchanged store alone", async () => {
    await social.loadSocial();
    const updates: unknown[] = [];
    social.useSocial.subscribe((s) => updates.push(s.accounts));
    await social.refreshAccounts();
    expect(updates).toEqual([]);

    answer("social_accounts", [yt, xa]);
    await social.refreshAccounts();
    expect(updates).toEqual([[yt, xa]]);
    expect(count("social_providers")).toBe(3);
    expect(count("social_accounts")).toBe(3);
    expect(count("social_uploads")).toBe(1);
    expect(count("social_posts")).toBe(1);
  });

  it("keeps what is shown when a call fails, and leaves the accounts to a connection that runs", async () => {
    await social.loadSocial();
    native.handlers.set("social_accounts", () => {
      throw { code: "io", message: "no" };
    });
    await expect(social.refreshAccounts()).rejects.toMatchObject({ code: "io" });
    expect(social.useSocial.getState()).toMatchObject({ loaded: true, providers, accounts: [yt] });

    answer("social_accounts", []);
    social.useSocial.setState({ connecting: "x" });
    await social.refreshAccounts();
    expect(social.useSocial.getState().accounts).toEqual([yt]);
  });
});

describe("connecting", () => {
  it("sets connecting while it runs, then takes the accounts list again", async () => {
    const browser = deferred<unknown>();
    native.handlers.set("social_connect", () => browser.promise);
    answer("social_accounts", [yt, xa]);
    const running = social.connectAccount("x");
    expect(social.useSocial.getState().connecting).toBe("x");
    expect(await social.connectAccount("youtube")).toBeNull();
    expect(count("social_connect")).toBe(1);
    browser.resolve([xa]);
    expect(await running).toEqual([xa]);
    expect(native.calls.find(([c]) => c === "social_connect")?.[1]).toEqual({ platform: "x" });
    expect(social.useSocial.getState()).toMatchObject({ connecting: undefined, accounts: [yt, xa] });
  });

  it.each([
    ["a sign-in timeout", { code: "sign_in_timeout", message: "Sign-in took too long. Try again." }, "Sign-in took too long. Try again."],
    ["a plain text", "The browser closed.", "The browser closed."],
    ["anything else", 42, "Something went wrong."],
    ["a cancelled sign-in", { code: "cancelled", message: "Cancelled." }, undefined],
  ])("after %s it answers null and records the message under the network", async (_name, error, message) => {
    social.useSocial.setState({ connectError: { platform: "x", message: "earlier", from: "accounts" } });
    native.handlers.set("social_connect", () => {
      throw error;
    });
    expect(await social.connectAccount("youtube", "publish")).toBeNull();
    const state = social.useSocial.getState();
    expect(state.connecting).toBeUndefined();
    expect(state.connectError).toEqual(message === undefined ? undefined : { platform: "youtube", message, from: "publish" });
  });

  it("shows the connected accounts when the list cannot be read again", async () => {
    social.useSocial.setState({ accounts: [yt] });
    answer("social_connect", [xa]);
    native.handlers.set("social_accounts", () => {
      throw { code: "io", message: "no" };
    });
    expect(await social.connectAccount("x")).toEqual([xa]);
    expect(social.useSocial.getState().accounts).toEqual([yt, xa]);
  });
});

describe("disconnecting", () => {
  it("takes the remaining accounts and the posts cache", async () => {
    social.useSocial.setState({ accounts: [yt, xa] });
    answer("social_disconnect", [xa]);
    answer("social_posts", { posts: [{ key: "kept" }], refreshed: {}, notes: {} });
    await social.disconnectAccount(yt.key);
    expect(native.calls.find(([c]) => c === "social_disconnect")?.[1]).toEqual({ key: yt.key });
    expect(social.useSocial.getState()).toMatchObject({ accounts: [xa], cache: { posts: [{ key: "kept" }] } });
  });

  it("rejects and leaves the store as it was when the disconnection fails", async () => {
    social.useSocial.setState({ accounts: [yt, xa] });
    const before = social.useSocial.getState();
    native.handlers.set("social_disconnect", () => {
      throw { code: "keychain", message: "Fennlow couldn't use the system keychain." };
    });
    await expect(social.disconnectAccount(yt.key)).rejects.toMatchObject({ code: "keychain" });
    expect(social.useSocial.getState()).toBe(before);
  });
});

describe("publishing and steering uploads", () => {
  it("puts the new jobs first and answers them", async () => {
    social.useSocial.setState({ jobs: [job("old", "done")] });
    answer("social_publish", [job("a", "queued"), job("b", "queued")]);
    const targets = [{ account: yt.key, request: { title: "Hi" } }];
    const jobs = await social.publishTargets("/v/clip.mp4", targets);
    expect(jobs.map((j) => j.id)).toEqual(["a", "b"]);
    expect(native.calls.find(([c]) => c === "social_publish")?.[1]).toEqual({ file: "/v/clip.mp4", targets });
    expect(social.useSocial.getState().jobs.map((j) => j.id)).toEqual(["a", "b", "old"]);
  });

  it("keeps the targets' order when a job's first event came before the answer", async () => {
    await social.loadSocial();
    native.handlers.set("social_publish", () => {
      native.upload?.(job("b", "uploading"));
      return [job("a", "queued"), job("b", "queued")];
    });
    await social.publishTargets("/v/clip.mp4", [{ account: yt.key, request: {} }]);
    expect(social.useSocial.getState().jobs.map((j) => [j.id, j.state])).toEqual([
      ["a", "queued"],
      ["b", "uploading"],
      ["j2", "uploading"],
      ["j1", "done"],
    ]);
  });

  it.each([
    ["pause", ["j2", "j1"]],
    ["forget", ["j2"]],
  ] as const)("%s changes the list only when it is forget", async (action, order) => {
    social.useSocial.setState({ jobs: [job("j2", "uploading"), job("j1", "failed")] });
    answer("social_upload_control", null);
    await social.controlUpload("j1", action);
    expect(native.calls.at(-1)).toEqual(["social_upload_control", { id: "j1", action }]);
    expect(social.useSocial.getState().jobs.map((j) => j.id)).toEqual(order);
  });

  it("keeps a job the native side would not forget", async () => {
    social.useSocial.setState({ jobs: [job("j1", "failed")] });
    native.handlers.set("social_upload_control", () => {
      throw { code: "invalid", message: "Unknown action." };
    });
    await expect(social.controlUpload("j1", "forget")).rejects.toMatchObject({ code: "invalid" });
    expect(social.useSocial.getState().jobs).toHaveLength(1);
  });

  it.each([
    ["queued", true],
    ["waiting", true],
    ["uploading", true],
    ["processing", true],
    ["paused", true],
    ["done", false],
    ["failed", false],
    ["cancelled", false],
  ])("a %s job is active: %s", (state, active) => {
    expect(social.isUploadActive({ state })).toBe(active);
  });
});

describe("what an account shows", () => {
  it.each([
    ["Ada King Lovelace", "AK"],
    ["ada", "A"],
    ["  ada   lovelace  ", "AL"],
    ["   ", "?"],
    ["", "?"],
    ["\u00e9mile zola", "\u00c9Z"],
    ["\u{1F600} smile", "\u{1F600}S"],
  ])("initials of %j: %s", (name, expected) => {
    expect(social.initials(name)).toBe(expected);
  });

  it.each([
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["/home/u/.cache/social-thumbs/ab.jpg", "http://127.0.0.1:9/media/%2Fhome%2Fu%2F.cache%2Fsocial-thumbs%2Fab.jpg"],
    ["", undefined],
    [undefined, undefined],
    [null, undefined],
  ])("avatarSrc(%j)", (avatar, expected) => {
    expect(social.avatarSrc(avatar)).toBe(expected);
  });

  it("finds an account by its exact key", () => {
    social.useSocial.setState({ accounts: [yt, xa] });
    expect(social.accountByKey("x:42")).toBe(xa);
    expect(social.accountByKey("X:42")).toBeUndefined();
  });
});

// Social accounts through the real native side (the headless host) against
// fake networks of our own: connecting each network by following the address
// the program opened, options, token refresh shared by concurrent callers,
// withdrawn grants, reconnecting, and disconnecting (also offline).
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSocialNetworks, type SocialNetworks } from "../fakes/social";
import { startHost, type Host } from "./host";

interface Account {
  key: string;
  platform: string;
  name: string;
  handle?: string;
  kind: string;
  connectedAt: number;
  needsReconnect: boolean;
  login?: string;
}

let networks: SocialNetworks;
const hosts: Host[] = [];

beforeAll(async () => {
  networks = await startSocialNetworks();
});

afterEach(async () => {
  networks.clear();
  networks.expiresIn = 3600;
  while (hosts.length > 0) await hosts.pop()!.stop();
});

afterAll(async () => {
  await networks?.close();
});

async function socialHost(): Promise<Host> {
  const host = await startHost({ env: networks.env });
  hosts.push(host);
  return host;
}

/** The user's browser: follows the n-th address the program opened, through every redirect, back to the program. */
async function followOpened(host: Host, index: number): Promise<void> {
  let opened: string[] = [];
  await expect.poll(async () => (opened = (await host.test("opened")) as string[]).length).toBeGreaterThan(index);
  const answer = await fetch(opened[index]);
  expect(await answer.text()).toContain("You're signed in");
}

const openedCount = new Map<Host, number>();

async function connect(host: Host, platform: string): Promise<Account[]> {
  const index = openedCount.get(host) ?? 0;
  openedCount.set(host, index + 1);
  const connecting = host.call("social_connect", { platform });
  await followOpened(host, index);
  const answer = await connecting;
  expect(answer.ok, JSON.stringify(answer.value)).toBe(true);
  return answer.value as Account[];
}

async function accounts(host: Host): Promise<Account[]> {
  return (await host.call("social_accounts")).value as Account[];
}

describe("social accounts", () => {
  it("connects every network, answers its options and disconnects it", async () => {
    const host = await socialHost();
    const providers = (await host.call("social_providers")).value as { configured: boolean }[];
    expect(providers.map((p) => p.configured)).toEqual([true, true, true, true, true, true]);

    const youtube = await connect(host, "youtube");
    expect(youtube.map((a) => a.key)).toEqual(["youtube:UC-first", "youtube:UC-second"]);
    expect(youtube[0]).toMatchObject({ platform: "youtube", name: "First channel", kind: "channel", needsReconnect: false });
    expect((await connect(host, "tiktok"))[0]).toMatchObject({ key: "tiktok:tt-open-1", handle: "@tikmaker" });
    expect((await connect(host, "instagram"))[0]).toMatchObject({ key: "instagram:17841400000", handle: "@gram" });
    const pages = await connect(host, "facebook");
    expect(pages.map((a) => [a.key, a.kind, a.login])).toEqual([
      ["facebook:page-1", "page", "fb-person-1"],
      ["facebook:page-2", "page", "fb-person-1"],
    ]);
    expect((await connect(host, "x"))[0]).toMatchObject({ key: "x:x-42", handle: "@ex" });
    expect((await connect(host, "linkedin"))[0]).toMatchObject({ key: "linkedin:urn:li:person:li-sub", kind: "profile" });
    // The exchange with the maker's service carries no client id; X's carries its own and the verifier.
    expect(JSON.parse(networks.bodies("/api/social/tiktok/token")[0])).not.toHaveProperty("client_id");
    expect(networks.bodies("/2/oauth2/token")[0]).toContain("client_id=x-client");
    expect(networks.bodies("/2/oauth2/token")[0]).toContain("code_verifier=");
    expect((await accounts(host)).length).toBe(8);

    const options = await host.call("social_options", { key: "youtube:UC-first" });
    expect(options.value).toEqual({
      categories: [
        { id: "1", name: "Film & Animation" },
        { id: "22", name: "People & Blogs" },
      ],
      playlists: [{ id: "PL-1", name: "Shorts" }],
    });
    expect((await host.call("social_options", { key: "tiktok:tt-open-1" })).value).toMatchObject({
      nickname: "Tik Maker",
      duetDisabled: true,
      commentDisabled: false,
      maxDuration: 600,
    });
    expect((await host.call("social_options", { key: "instagram:17841400000" })).value).toEqual({});
    expect(await host.call("social_options", { key: "youtube:nobody" })).toEqual({
      ok: false,
      value: { code: "invalid", message: "That account isn't connected." },
    });

    // One Page of the Facebook login takes the other with it, with one revocation.
    const left = (await host.call("social_disconnect", { key: "facebook:page-2" })).value as Account[];
    expect(left.map((a) => a.key)).not.toContain("facebook:page-1");
    expect(networks.count("/fb/v23.0/fb-person-1/permissions")).toBe(1);
    for (const account of left) await host.call("social_disconnect", { key: account.key });
    expect(await accounts(host)).toEqual([]);
    expect(networks.revoked.length).toBeGreaterThanOrEqual(5);
  });

  it("refreshes an expired token once for fifty callers", async () => {
    const host = await socialHost();
    networks.expiresIn = 30; // within the refresh margin: due at once
    await connect(host, "youtube");
    networks.expiresIn = 3600; // the refreshed token is good for an hour
    const before = networks.count("/api/social/youtube/token");
    // A first burst of fifty calls also opens this process's fifty connections to the host
    // and starts the host's task threads; one burst of a local command does that first, so
    // the figure below is the options' own time, as curl's is its requests'.
    await Promise.all(Array.from({ length: 50 }, () => host.call("social_accounts")));
    const started = performance.now();
    const answers = await Promise.all(Array.from({ length: 50 }, () => host.call("social_options", { key: "youtube:UC-first" })));
    const elapsed = performance.now() - started;
    expect(answers.every((a) => a.ok)).toBe(true);
    expect(networks.count("/api/social/youtube/token") - before).toBe(1);
    // The reference: curl sending one refresh and the options' two requests to the same fakes.
    const access = [...networks.liveAccess][0];
    const base = networks.url;
    const curlStarted = performance.now();
    // Asynchronously: the fakes answer from this process.
    await promisify(execFile)("curl", [
      "-s",
      "-o",
      "/dev/null",
      "-X",
      "POST",
      "-H",
      "content-type: application/json",
      "--data",
      '{"grant_type":"refresh_token","refresh_token":"spent"}',
      `${base}/api/social/youtube/token`,
      "--next",
      "-s",
      "-o",
      "/dev/null",
      "-H",
      `authorization: Bearer ${access}`,
      `${base}/youtube/v3/videoCategories?part=snippet&regionCode=GB&hl=en_GB`,
      "--next",
      "-s",
      "-o",
      "/dev/null",
      "-H",
      `authorization: Bearer ${access}`,
      `${base}/youtube/v3/playlists?part=snippet&mine=true&maxResults=50`,
    ]);
    const reference = performance.now() - curlStarted;
    console.log(
      `50 concurrent social_options on one expired account: ${elapsed.toFixed(0)} ms; curl, one refresh and the options' requests: ${reference.toFixed(0)} ms`,
    );
  });

  it("marks a withdrawn grant while another account is disconnected, losing neither", async () => {
    const host = await socialHost();
    networks.expiresIn = 30;
    await connect(host, "youtube");
    await connect(host, "tiktok");
    networks.fail("/api/social/youtube/token", 400, { error: "invalid_grant" });
    const [options, disconnect] = await Promise.all([
      host.call("social_options", { key: "youtube:UC-first" }),
      host.call("social_disconnect", { key: "tiktok:tt-open-1" }),
    ]);
    expect(options.value).toEqual({ code: "reconnect", message: "Connect your YouTube account again." });
    expect(disconnect.ok).toBe(true);
    const list = await accounts(host);
    expect(list.map((a) => [a.key, a.needsReconnect])).toEqual([
      ["youtube:UC-first", true],
      ["youtube:UC-second", false],
    ]);

    // Connecting again clears the mark and keeps the first connection time.
    networks.clear();
    const first = list[0].connectedAt;
    await expect.poll(() => Math.floor(Date.now() / 1000)).toBeGreaterThan(first);
    const again = await connect(host, "youtube");
    expect(again[0]).toMatchObject({ key: "youtube:UC-first", needsReconnect: false, connectedAt: first });
  });

  it("refuses unknown networks and a network whose exchange fails, storing nothing", async () => {
    const host = await socialHost();
    expect(await host.call("social_connect", { platform: "YouTube" })).toEqual({
      ok: false,
      value: { code: "invalid", message: "Fennlow doesn't know that network." },
    });
    networks.fail("/api/social/linkedin/token", 502, {});
    const before = networks.count("/api/social/linkedin/token");
    const connecting = host.call("social_connect", { platform: "linkedin" });
    await followOpened(host, 0);
    expect((await connecting).value).toEqual({ code: "platform", message: "LinkedIn didn't accept that (502)." });
    expect(networks.count("/api/social/linkedin/token") - before).toBe(1); // a code is never sent twice
    expect(await accounts(host)).toEqual([]);
  });

  it("disconnects offline within the revocation's time limit", async () => {
    const host = await socialHost();
    await connect(host, "youtube");
    networks.hang("/google/revoke");
    const started = performance.now();
    const answer = await host.call("social_disconnect", { key: "youtube:UC-first" });
    expect(answer.ok).toBe(true);
    // It gives the hung revocation its 8 s and then goes on; a host that waited on it would never
    // answer. The margin above is for a crowded machine (two busy cores took 8.9 s).
    const took = performance.now() - started;
    expect(took).toBeGreaterThanOrEqual(7_900);
    expect(took).toBeLessThan(20_000);
    expect((answer.value as Account[]).map((a) => a.key)).toEqual(["youtube:UC-second"]);
  });
});

import { renderToStaticMarkup } from "react-dom/server";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/backend/backend", () => ({
  invoke: () => new Promise(() => undefined),
  listen: () => new Promise(() => undefined),
  backend: { fileSrc: (path: string) => `http://127.0.0.1:9/media/${encodeURIComponent(path)}` },
}));

// A server render reads a store's initial state; these stores hand it their present one.
vi.mock("zustand", async (importOriginal) => (await import("./present_stores")).presentStores(importOriginal));

const { AccountsList } = await import("../src/social/AccountsList");
const { AccountAvatar } = await import("../src/social/AccountAvatar");
const { useSocial, initialSocialState } = await import("../src/social/store");

const allProviders = (configured: string[]) =>
  ["youtube", "tiktok", "instagram", "facebook", "x", "linkedin"].map((platform) => ({
    platform,
    name: platform,
    configured: configured.includes(platform),
  }));

const account = (key: string, extra: Record<string, unknown> = {}) => {
  const [platform, remoteId] = key.split(":");
  return { key, platform, remoteId, name: `${platform} account`, kind: "profile", connectedAt: 1, ...extra };
};

/** The rendered list's markup. */
const render = (only?: string[]) => renderToStaticMarkup(<AccountsList only={only} />);

/** The markup of one network's section. */
function section(html: string, name: string): string {
  const at = html.indexOf(`>${name}</h3>`);
  if (at < 0) return "";
  const start = html.lastIndexOf("<section", at);
  return html.slice(start, html.indexOf("</section>", at) + 10);
}

const buttons = (html: string) =>
  [...html.matchAll(/<button([^>]*)>(.*?)<\/button>/g)].map((m) => ({
    label: /aria-label="([^"]*)"/.exec(m[1])?.[1],
    text: m[2].replace(/<[^>]+>/g, ""),
    disabled: / disabled=""/.test(m[1]),
  }));

beforeEach(() => {
  useSocial.setState({ ...initialSocialState(), loaded: true, providers: allProviders(["youtube", "x"]) });
});

describe("the accounts list", () => {
  it("says it is loading until the store is loaded", () => {
    useSocial.setState({ loaded: false });
    expect(render()).toContain("Loading your accounts");
    expect(render()).not.toContain("Not set up yet");
  });

  it("shows not set up networks without a button, configured ones with Connect", () => {
    const html = render();
    for (const name of ["TikTok", "Instagram", "Facebook", "LinkedIn"]) {
      expect(section(html, name)).toContain("Not set up yet");
      expect(buttons(section(html, name))).toEqual([]);
    }
    expect(buttons(section(html, "YouTube"))).toEqual([{ label: "Connect YouTube", text: "Connect", disabled: false }]);
    expect(buttons(section(html, "X"))).toEqual([{ label: "Connect X", text: "Connect", disabled: false }]);
  });

  it("a network the native side did not list is not set up", () => {
    useSocial.setState({ providers: [{ platform: "youtube", name: "YouTube", configured: true }] });
    expect(section(render(), "X")).toContain("Not set up yet");
  });

  it("shows only the networks asked for, in table order", () => {
    const html = render(["x", "youtube"]);
    expect(html.indexOf(">YouTube</h3>")).toBeGreaterThan(-1);
    expect(html.indexOf(">YouTube</h3>")).toBeLessThan(html.indexOf(">X</h3>"));
    expect(html).not.toContain(">TikTok</h3>");
  });

  it("while one network connects, it waits for the browser and every connect button is disabled", () => {
    useSocial.setState({ connecting: "youtube", accounts: [account("x:1", { needsReconnect: true })] });
    const html = render();
    expect(buttons(section(html, "YouTube"))).toEqual([
      { label: "Waiting for the browser", text: "Waiting for the browser", disabled: true },
    ]);
    const x = buttons(section(html, "X"));
    expect(x.map((b) => [b.text, b.disabled])).toEqual([
      ["Add another", true],
      ["Connect again", true],
      ["Disconnect", false],
    ]);
  });

  it("reads Add another once the network has an account", () => {
    useSocial.setState({ accounts: [account("youtube:UC1", { kind: "channel" })] });
    expect(buttons(section(render(), "YouTube"))[0]).toMatchObject({ text: "Add another", label: "Add another YouTube account" });
  });

  it.each([
    [{ handle: "@ada" }, "@ada"],
    [{ kind: "page" }, "Page"],
    [{ kind: "organisation" }, "Company page"],
    [{ kind: "channel" }, "Channel"],
    [{ kind: "profile" }, "Profile"],
    [{ handle: "@ada", needsReconnect: true }, "Connect again to keep posting"],
  ] as [Record<string, unknown>, string][])("an account with %j reads %s under its name", (extra, line) => {
    useSocial.setState({ accounts: [account("x:1", extra)] });
    const html = section(render(), "X");
    expect(html).toMatch(new RegExp(`class="social-account__line[^"]*">${line}<`));
    expect(html.includes("Connect again<")).toBe(extra.needsReconnect === true);
  });

  it("shows the connection's failure under its own network only", () => {
    useSocial.setState({ connectError: { platform: "x", message: "Sign-in took too long. Try again.", from: "accounts" } });
    const html = render();
    expect(section(html, "X")).toContain("Sign-in took too long. Try again.");
    expect(section(html, "YouTube")).not.toContain("Sign-in took too long.");
  });

  it("shows only the failures of connections started where it stands", () => {
    useSocial.setState({ connectError: { platform: "x", message: "Sign-in didn't finish.", from: "accounts" } });
    expect(renderToStaticMarkup(<AccountsList from="publish" />)).not.toContain("Sign-in didn");
    useSocial.setState({ connectError: { platform: "x", message: "Sign-in didn't finish.", from: "publish" } });
    expect(render()).not.toContain("Sign-in didn");
    expect(section(renderToStaticMarkup(<AccountsList from="publish" />), "X")).toContain("Sign-in didn");
  });

  it("notes TikTok's review only when TikTok is configured", () => {
    const note = "Until TikTok approves Fennlow, posts are visible only to you.";
    expect(section(render(), "TikTok")).not.toContain(note);
    useSocial.setState({ providers: allProviders(["tiktok"]) });
    expect(section(render(), "TikTok")).toContain(note);
  });
});

describe("the account avatar", () => {
  it.each([
    [{ name: "Ada King Lovelace" }, "AK", false],
    [{ name: "   " }, "?", false],
    [{ name: "Ada", avatar: "data:image/png;base64,AAAA" }, null, true],
    [{ name: "Ada", avatar: "/cache/social-thumbs/ab.jpg" }, null, true],
  ])("%j", (extra, letters, picture) => {
    const html = renderToStaticMarkup(<AccountAvatar account={{ platform: "youtube", ...extra }} />);
    expect(html.includes("<img")).toBe(picture);
    if (letters) expect(html).toContain(`>${letters}</span>`);
    expect(html).toContain('class="social-avatar__badge"');
  });
});

// The publish sheet as it first appears, before the file's facts and cover frames come back:
// what it already knows is in place, and it claims nothing about the file yet.
import { renderToStaticMarkup } from "react-dom/server";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

// Nothing answers: the sheet stays as it first draws.
vi.mock("../src/backend/backend", () => ({
  invoke: () => new Promise(() => undefined),
  listen: () => new Promise(() => undefined),
  backend: {
    fileSrc: (path: string) => `http://127.0.0.1:9/media/${encodeURIComponent(path)}`,
    probeMedia: () => new Promise(() => undefined),
    filmstrip: () => new Promise(() => undefined),
  },
}));

// The sheet draws into the document's body; a server render takes it in place.
vi.mock("../src/kit/Sheet", () => ({
  Sheet: ({ children, label }: { children: ReactNode; label?: string }) => (
    <div role="dialog" aria-label={label}>
      {children}
    </div>
  ),
}));

// A server render reads a store's initial state; these stores hand it their present one.
vi.mock("zustand", async (importOriginal) => (await import("./present_stores")).presentStores(importOriginal));

const { PublishSheet } = await import("../src/publish/PublishSheet");
const { useSocial, initialSocialState } = await import("../src/social/store");

const tiktok = { key: "tiktok:1", platform: "tiktok", remoteId: "1", name: "Tik Maker", kind: "profile", connectedAt: 1 };
const youtube = { key: "youtube:2", platform: "youtube", remoteId: "2", name: "Tube Maker", kind: "channel", connectedAt: 1 };

const render = (networks: string[]) =>
  renderToStaticMarkup(<PublishSheet file="/tmp/out/Clip.mp4" networks={networks} onClose={() => undefined} />);

const switchOf = (html: string, label: string) => new RegExp(`<input[^>]*aria-label="${label}"[^>]*>`).exec(html)?.[0] ?? "";
const mainButton = (html: string) => /<button[^>]*class="[^"]*fen-btn--primary[^"]*"[^>]*>/.exec(html)?.[0] ?? "";

beforeEach(() => {
  useSocial.setState({ ...initialSocialState(), loaded: true, accounts: [tiktok, youtube] as never });
});

describe("the publish sheet's first drawing", () => {
  it.each([
    [["tiktok"], { "Tik Maker on TikTok": true, "Tube Maker on YouTube": false }],
    [["tiktok", "youtube"], { "Tik Maker on TikTok": true, "Tube Maker on YouTube": true }],
    [[], { "Tik Maker on TikTok": false, "Tube Maker on YouTube": false }],
  ])("with the accounts loaded, the networks %j start chosen", (networks, expected) => {
    const html = render(networks);
    for (const [label, on] of Object.entries(expected)) expect([label, / checked=""/.test(switchOf(html, label))]).toEqual([label, on]);
  });

  it("shows a connection's failure only when the connection started in the sheet", () => {
    useSocial.setState({ connectError: { platform: "youtube", message: "Sign-in didn't finish.", from: "accounts" } });
    expect(render(["tiktok"])).not.toContain("Sign-in didn");
    useSocial.setState({ connectError: { platform: "youtube", message: "Sign-in didn't finish.", from: "publish" } });
    expect(render(["tiktok"])).toContain("Sign-in didn");
  });

  it("chooses nothing until the accounts are loaded", () => {
    useSocial.setState({ loaded: false });
    expect(render(["tiktok"])).not.toContain('aria-label="Tik Maker on TikTok"');
  });

  it("claims nothing of the file while it is being checked: no ready line, no ready dot, the main button off, not ready", () => {
    const html = render(["tiktok"]);
    expect(html).toContain('aria-label="Checks for TikTok"');
    expect(html).toContain("Checking the file…");
    expect(html).not.toContain("Ready for TikTok.");
    expect(html).toContain('aria-label="Checking the file"');
    expect(html).not.toContain('aria-label="Ready"');
    expect(mainButton(html)).toContain('disabled=""');
    expect(html).toContain('data-ready="no"');
  });
});

import { describe, expect, it, vi } from "vitest";
import { CLIENT_ID_SETTINGS, kindLabel, providerOf, readClientIds, socialProviders } from "../src/social/providers";

vi.mock("../src/backend/backend", () => ({}));

describe("the provider table", () => {
  it("lists the six networks in order with their client id settings and no secret", () => {
    expect(socialProviders.map((p) => [p.platform, p.name, p.icon])).toEqual([
      ["youtube", "YouTube", "play-box"],
      ["tiktok", "TikTok", "short-video"],
      ["instagram", "Instagram", "camera"],
      ["facebook", "Facebook", "heart"],
      ["x", "X", "share"],
      ["linkedin", "LinkedIn", "user"],
    ]);
    expect(CLIENT_ID_SETTINGS).toEqual([
      "FENNLOW_GOOGLE_CLIENT_ID",
      "FENNLOW_TIKTOK_CLIENT_KEY",
      "FENNLOW_INSTAGRAM_APP_ID",
      "FENNLOW_FACEBOOK_APP_ID",
      "FENNLOW_X_CLIENT_ID",
      "FENNLOW_LINKEDIN_CLIENT_ID",
    ]);
    // The default build (and this test run) has no client ids.
    expect(socialProviders.every((p) => p.clientId === "")).toBe(true);
    expect(JSON.stringify(socialProviders)).not.toMatch(/secret/i);
  });

  it.each([
    ["x", "X"],
    ["linkedin", "LinkedIn"],
    ["X", undefined],
    ["__proto__", undefined],
  ])("providerOf(%j)", (platform, name) => {
    expect(providerOf(platform)?.name).toBe(name);
  });

  it.each([
    ["page", "Page"],
    ["organisation", "Company page"],
    ["channel", "Channel"],
    ["profile", "Profile"],
    ["something new", "Profile"],
  ])("the %s kind reads %s", (kind, label) => {
    expect(kindLabel(kind)).toBe(label);
  });

  it.each([
    ['{"FENNLOW_X_CLIENT_ID":"abc"}', { FENNLOW_X_CLIENT_ID: "abc" }],
    ['{"__proto__":"x","FENNLOW_X_CLIENT_ID":1}', { ["__proto__"]: "x" }],
    ['{"__proto__":{"polluted":"yes"}}', {}],
    ["not json", {}],
    [undefined, {}],
  ])("reads the build's client ids from %j, texts only, as plain data", (raw, expected) => {
    const ids = readClientIds(raw);
    expect(Object.entries(ids)).toEqual(Object.entries(expected));
    expect(Object.getPrototypeOf(ids)).toBeNull();
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

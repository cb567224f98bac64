import { describe, expect, it } from "vitest";
import {
  buildPostRequest,
  chosenNetworks,
  counterText,
  coverMs,
  initialWhen,
  preselect,
  publishLabel,
  readAccountOptions,
  splitTags,
  target,
  targetAccounts,
  tiktokBrandBlock,
  tiktokPrivacyChoices,
  whenSeconds,
} from "../src/publish/sheet_logic";
import type { SocialAccount } from "../src/social/types";

const account = (key: string, platform: string, extra: Partial<SocialAccount> = {}): SocialAccount => ({
  key,
  platform,
  remoteId: key,
  name: key.toUpperCase(),
  kind: "profile",
  connectedAt: 0,
  ...extra,
});

const words = { title: "  Porto  ", caption: " Hello ", hashtags: "#travel, porto  summer" };

describe("what each network is sent", () => {
  it.each([
    ["travel porto summer", ["travel", "porto", "summer"]],
    ["#travel, porto  summer", ["travel", "porto", "summer"]],
    ["##twice", ["#twice"]],
    [" , ,", []],
    ["a\nb\tc", ["a", "b", "c"]],
  ])("%j splits into %j", (text, tags) => expect(splitTags(text)).toEqual(tags));

  it("adds the hashtags after a blank line everywhere but YouTube, which sends them as tags", () => {
    const tiktok = buildPostRequest("tiktok", words);
    expect(tiktok.caption).toBe("Hello\n\n#travel #porto #summer");
    expect(tiktok.tags).toEqual([]);
    expect(buildPostRequest("tiktok", { ...words, caption: "" }).caption).toBe("#travel #porto #summer");
    const youtube = buildPostRequest("youtube", words);
    expect([youtube.caption, youtube.tags, youtube.title]).toEqual(["Hello", ["travel", "porto", "summer"], "Porto"]);
  });

  it("an own caption replaces the shared one and still gets the hashtags", () => {
    expect(buildPostRequest("x", words, { ownCaption: true, caption: " Mine " }).caption).toBe("Mine\n\n#travel #porto #summer");
    // Switched off again, the shared caption is back though the own one is kept.
    expect(buildPostRequest("x", words, { ownCaption: false, caption: "Mine" }).caption).toBe("Hello\n\n#travel #porto #summer");
  });

  it("fills the defaults and leaves absent values out", () => {
    const plain = { title: "T", caption: "", hashtags: "" };
    expect(buildPostRequest("linkedin", plain)).toEqual({
      title: "T",
      caption: "",
      tags: [],
      privacy: "PUBLIC",
      madeForKids: false,
      draft: false,
      disableComment: false,
      disableDuet: false,
      disableStitch: false,
      brandContent: false,
      brandOrganic: false,
      shareToFeed: true,
      asReel: false,
      categoryId: "22",
    });
    expect(buildPostRequest("youtube", plain).privacy).toBe("public");
    expect(buildPostRequest("tiktok", plain).privacy).toBe("");
    const full = buildPostRequest(
      "youtube",
      { ...plain, publishAt: 1_900_000_000 },
      { playlistId: "PL1", categoryId: "10", privacy: "unlisted" },
      { duration: 20, bytes: 1 },
      1,
    );
    expect([full.publishAt, full.playlistId, full.categoryId, full.privacy, full.coverMs]).toEqual([
      1_900_000_000,
      "PL1",
      "10",
      "unlisted",
      3000,
    ]);
    expect(JSON.stringify(target("youtube:1", full, undefined))).not.toContain('"file"');
    expect(target("youtube:1", full, "/v/a (YouTube).mp4").file).toBe("/v/a (YouTube).mp4");
  });

  it("the creator's own limits turn interactions off unless the user chose", () => {
    const creator = { commentDisabled: true, duetDisabled: false, stitchDisabled: true };
    const r = buildPostRequest("tiktok", words, {}, null, 1, creator);
    expect([r.disableComment, r.disableDuet, r.disableStitch]).toEqual([true, false, true]);
    expect(buildPostRequest("tiktok", words, { disableStitch: false }, null, 1, creator).disableStitch).toBe(false);
  });

  it.each([
    [0, 20, 1000],
    [1, 20, 3000],
    [9, 20, 19000],
    [1, 0.5, 75],
  ])("cover frame %i of a %s s file is at %i ms", (index, duration, ms) => expect(coverMs(index, duration)).toBe(ms));
});

describe("the sheet's words", () => {
  it.each([
    ["x", { caption: "a".repeat(281) }, "281 / 280"],
    ["facebook", { caption: "hi" }, "2 / 63,206"],
    ["instagram", { caption: "#a #b c" }, "7 / 2,200 · 2 hashtags"],
    ["youtube", { caption: "#a" }, "2 / 5,000 · 1 hashtag"],
    ["instagram", { caption: "hi" }, "2 / 2,200 · 0 hashtags"],
    ["x", { caption: "", title: "Title" }, "5 / 280"],
  ] as const)("%s counter", (network, over, text) => {
    expect(counterText(network, { ...buildPostRequest(network, { title: "", caption: "", hashtags: "" }), ...over })).toBe(text);
  });

  it.each([
    [[], false, false, "Choose where to post"],
    [[account("a", "x")], false, false, "Publish to A"],
    [[account("a", "x"), account("b", "x")], true, false, "Schedule to 2 accounts"],
    [[account("a", "x")], false, true, "Starting"],
  ])("button for %j, scheduling %s, starting %s", (chosen, scheduling, starting, text) =>
    expect(publishLabel(chosen, scheduling, starting)).toBe(text),
  );

  it("asks for a brand only when promoting, not drafting and neither is chosen", () => {
    expect(tiktokBrandBlock({ disclose: true })).toBe("Choose your brand, branded content or both.");
    expect(tiktokBrandBlock({ disclose: true, brandOrganic: true })).toBeNull();
    expect(tiktokBrandBlock({ disclose: true, draft: true })).toBeNull();
    expect(tiktokBrandBlock({})).toBeNull();
  });

  it("TikTok's privacy choices: the creator's, labelled; all four without a list", () => {
    expect(tiktokPrivacyChoices({}).map((c) => c.label)).toEqual(["Everyone", "Friends", "Followers", "Only me"]);
    expect(tiktokPrivacyChoices({ privacyOptions: ["SELF_ONLY", "NEW_LEVEL"] })).toEqual([
      { value: "SELF_ONLY", label: "Only me" },
      { value: "NEW_LEVEL", label: "NEW_LEVEL" },
    ]);
  });

  it("reads an options answer, dropping members of the wrong type", () => {
    expect(
      readAccountOptions({
        categories: [{ id: "1", name: "Film" }, { id: 2 }],
        maxDuration: "600",
        nickname: "Tess",
        stitchDisabled: true,
      }),
    ).toEqual({
      categories: [{ id: "1", name: "Film" }],
      playlists: undefined,
      nickname: "Tess",
      username: undefined,
      privacyOptions: undefined,
      commentDisabled: undefined,
      duetDisabled: undefined,
      stitchDisabled: true,
      maxDuration: undefined,
    });
    expect(readAccountOptions(null)).toEqual({});
  });
});

describe("accounts and times", () => {
  const accounts = [
    account("yt:1", "youtube"),
    account("x:1", "x"),
    account("yt:2", "youtube"),
    account("tt:1", "tiktok", { needsReconnect: true }),
  ];

  it("preselects the connected accounts of the networks asked for, never one that must reconnect", () => {
    expect(preselect(accounts, ["youtube", "tiktok"])).toEqual(["yt:1", "yt:2"]);
    expect(preselect(accounts, [])).toEqual([]);
  });

  it("makes the jobs in the network table's order, accounts of one network as connected", () => {
    const connected = [account("li:1", "linkedin"), ...accounts, account("ig:1", "instagram")];
    const keys = (list: readonly { key: string }[]) => list.map((a) => a.key);
    expect(keys(targetAccounts(connected, ["li:1", "x:1", "yt:2", "ig:1", "yt:1"]))).toEqual(["yt:1", "yt:2", "ig:1", "x:1", "li:1"]);
    expect(keys(targetAccounts(connected, []))).toEqual([]);
  });

  it("two accounts on one network make one tab", () => {
    expect(chosenNetworks(accounts, ["yt:2", "x:1", "yt:1"])).toEqual(["youtube", "x"]);
  });

  it.each([
    [new Date(2026, 11, 15, 11, 47, 30), "2026-12-15T12:45"],
    [new Date(2026, 11, 15, 11, 0, 0), "2026-12-15T12:00"],
    [new Date(2026, 11, 31, 23, 59), "2027-01-01T00:45"],
  ])("the time field starts at %s as %s", (now, value) => {
    expect(initialWhen(now)).toBe(value);
    expect(whenSeconds(value)).toBe(Math.floor(new Date(value).getTime() / 1000));
  });

  it.each(["", "tomorrow", "2026-12-15"])("%j is no time", (value) => expect(whenSeconds(value)).toBeUndefined());
});

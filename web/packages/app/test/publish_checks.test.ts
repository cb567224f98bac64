import { describe, expect, it } from "vitest";
import shared from "../src/publish/counting_cases.json";
import {
  captionCount,
  countHashtags,
  countMentions,
  durationText,
  factsFromProbe,
  fitPreset,
  fitWouldCure,
  isReady,
  networkIssues,
  reelShaped,
  requestDefaults,
  sizeText,
  xTextLength,
  youtubeTagsLength,
  type Facts,
  type PostRequest,
} from "../src/publish/checks";
import type { Platform } from "../src/social/providers";

const NAMES: Record<Platform, string> = {
  youtube: "YouTube",
  tiktok: "TikTok",
  instagram: "Instagram",
  facebook: "Facebook",
  x: "X",
  linkedin: "LinkedIn",
};

const request = (over: Partial<PostRequest> = {}): PostRequest => ({ ...requestDefaults(), title: "Trip", ...over });

// A file every network takes as it is: vertical, short, small, H.264 in MP4 at 30 fps.
const fine = (over: Partial<Facts> = {}): Facts => ({
  duration: 30,
  width: 1080,
  height: 1920,
  bytes: 20 * 1_048_576,
  codec: "h264",
  container: "mp4",
  fps: 30,
  ...over,
});

const NOW = 1_800_000_000;
const texts = (network: Platform, facts: Facts, req: Partial<PostRequest> = {}, maxDuration?: number) =>
  networkIssues(
    network,
    NAMES[network],
    facts,
    request({ privacy: network === "youtube" ? "public" : network === "tiktok" ? "PUBLIC_TO_EVERYONE" : "", ...req }),
    { now: NOW, maxDuration },
  );

describe("the shared counting table", () => {
  for (const row of shared.cases) {
    it(row.name, () => {
      expect(captionCount(row.network as Platform, row.caption, row.title)).toBe(row.count);
      if ("hashtags" in row) expect(countHashtags(row.caption)).toBe(row.hashtags);
      if ("mentions" in row) expect(countMentions(row.caption)).toBe(row.mentions);
      if ("tagsLength" in row) expect(youtubeTagsLength(row.tags as string[])).toBe(row.tagsLength);
    });
  }
});

describe("formats", () => {
  it.each([
    [0.5, "0.5 seconds"],
    [1, "1 second"],
    [3, "3 seconds"],
    [60, "1 minute"],
    [140, "2 minutes 20 seconds"],
    [600, "10 minutes"],
    [3600, "1 hour"],
    [5400, "1 hour 30 minutes"],
    [14_400, "4 hours"],
    [43_200, "12 hours"],
    // 59 minutes 50 seconds past the hour round to the next hour, not "60 minutes".
    [3600 + 3590, "2 hours"],
  ])("%s s reads %s", (s, text) => expect(durationText(s)).toBe(text));

  it.each([
    [1.5 * 1_073_741_824, "2 GB"],
    [300 * 1_048_576, "300 MB"],
    [256 * 1_073_741_824, "256 GB"],
    [512 * 1_048_576, "512 MB"],
  ])("%s bytes read %s", (b, text) => expect(sizeText(b)).toBe(text));

  it("counts links on X as 23 characters", () => {
    expect(xTextLength("a https://example.com/" + "p".repeat(100) + " b")).toBe(27);
  });
});

describe("networkIssues", () => {
  it("passes a file every network takes", () => {
    for (const network of Object.keys(NAMES) as Platform[]) {
      const issues = texts(network, fine());
      expect(isReady(issues), network + ": " + JSON.stringify(issues)).toBe(true);
    }
  });

  const rows: {
    name: string;
    network: Platform;
    facts: Partial<Facts>;
    req?: Partial<PostRequest>;
    maxDuration?: number;
    want: [string, string, boolean, boolean];
  }[] = [
    { name: "too short for X", network: "x", facts: { duration: 0.4 }, want: ["block", "X needs at least 0.5 seconds.", true, false] },
    {
      name: "too long for X",
      network: "x",
      facts: { duration: 150 },
      want: ["block", "X takes up to 2 minutes 20 seconds. Trim it to fit.", true, false],
    },
    {
      name: "the account's own limit",
      network: "tiktok",
      facts: { duration: 200 },
      maxDuration: 180,
      want: ["block", "TikTok takes up to 3 minutes. Trim it to fit.", true, false],
    },
    {
      name: "a wide reel that fits in time",
      network: "facebook",
      facts: { width: 1920, height: 1080 },
      req: { asReel: true },
      want: ["block", "Facebook Reels must be vertical and 3 to 90 seconds long.", true, true],
    },
    {
      name: "a wide reel too long",
      network: "facebook",
      facts: { width: 1920, height: 1080, duration: 120 },
      req: { asReel: true },
      want: ["block", "Facebook Reels must be vertical and 3 to 90 seconds long.", true, false],
    },
    {
      name: "too big",
      network: "instagram",
      facts: { bytes: 301 * 1_048_576 },
      want: ["block", "Instagram takes files up to 300 MB.", true, true],
    },
    {
      name: "a shape out of range",
      network: "x",
      facts: { width: 4000, height: 1000 },
      want: ["block", "X doesn't take this shape.", true, true],
    },
    { name: "a codec not taken", network: "x", facts: { codec: "hevc" }, want: ["block", "X doesn't take HEVC video.", true, true] },
    {
      name: "a container not taken",
      network: "linkedin",
      facts: { container: "mov" },
      want: ["block", "LinkedIn doesn't take .mov files.", true, true],
    },
    {
      name: "too many frames",
      network: "tiktok",
      facts: { fps: 60.6 },
      want: ["block", "TikTok takes up to 60 frames a second.", true, true],
    },
    {
      name: "too wide for Instagram",
      network: "instagram",
      facts: { width: 2160, height: 3840 },
      want: ["block", "Instagram takes up to 1920 pixels wide.", true, true],
    },
    {
      name: "too wide elsewhere scales",
      network: "x",
      facts: { width: 2160, height: 3840 },
      want: ["warn", "X will scale it down.", true, true],
    },
    {
      name: "no size known: short side 0",
      network: "tiktok",
      facts: { width: undefined, height: undefined },
      want: ["block", "TikTok needs at least 360 pixels on the short side.", true, true],
    },
    {
      name: "landscape on TikTok",
      network: "tiktok",
      facts: { width: 1920, height: 1080 },
      want: ["warn", "TikTok looks best vertical (9:16).", true, true],
    },
    {
      name: "a Short",
      network: "youtube",
      facts: {},
      want: ["info", "Vertical and under three minutes: YouTube will show it as a Short.", true, false],
    },
    {
      name: "long YouTube",
      network: "youtube",
      facts: { width: 1920, height: 1080, duration: 901 },
      want: ["warn", "Videos over 15 minutes need a verified YouTube account.", true, false],
    },
    {
      name: "X post too long",
      network: "x",
      facts: {},
      req: { caption: "https://example.com/" + "p".repeat(40) + " " + "a".repeat(259) },
      want: ["block", "The post is 3 characters too long for X.", false, false],
    },
    {
      name: "YouTube needs a title",
      network: "youtube",
      facts: { width: 1920, height: 1080 },
      req: { title: "  " },
      want: ["block", "YouTube needs a title.", false, false],
    },
    {
      name: "Facebook title too long",
      network: "facebook",
      facts: {},
      req: { title: "é".repeat(257) },
      want: ["block", "The title is 2 characters too long for Facebook.", false, false],
    },
    {
      name: "angle brackets in a title",
      network: "youtube",
      facts: { width: 1920, height: 1080 },
      req: { title: "a > b" },
      want: ["block", "YouTube doesn't allow < or > in titles and descriptions.", false, false],
    },
    {
      name: "tags too long",
      network: "youtube",
      facts: { width: 1920, height: 1080 },
      req: { tags: Array(50).fill("a b c d e") },
      want: ["block", "The tags add up to more than 500 characters.", false, false],
    },
    {
      name: "too many hashtags",
      network: "instagram",
      facts: {},
      req: { caption: Array.from({ length: 31 }, (_, i) => "#t" + i).join(" ") },
      want: ["block", "Instagram allows 30 hashtags at most.", false, false],
    },
    {
      name: "too many mentions",
      network: "instagram",
      facts: {},
      req: { caption: Array.from({ length: 21 }, (_, i) => "@m" + i).join(" ") },
      want: ["block", "Instagram allows 20 mentions at most.", false, false],
    },
    {
      name: "YouTube privacy",
      network: "youtube",
      facts: { width: 1920, height: 1080 },
      req: { privacy: "" },
      want: ["block", "Choose who can watch it on YouTube.", false, false],
    },
    {
      name: "TikTok privacy",
      network: "tiktok",
      facts: {},
      req: { privacy: "" },
      want: ["block", "Choose who can watch it on TikTok.", false, false],
    },
    {
      name: "private branded content",
      network: "tiktok",
      facts: {},
      req: { privacy: "SELF_ONLY", brandContent: true },
      want: ["block", "Branded content can't be private on TikTok.", false, false],
    },
    {
      name: "YouTube 10 minutes ahead",
      network: "youtube",
      facts: { width: 1920, height: 1080 },
      req: { publishAt: NOW + 600 },
      want: ["block", "Pick a time at least 15 minutes from now.", false, false],
    },
    {
      name: "X 30 s ahead",
      network: "x",
      facts: {},
      req: { publishAt: NOW + 30 },
      want: ["block", "Pick a time at least a minute from now.", false, false],
    },
  ];
  for (const row of rows) {
    it(row.name, () => {
      const issues = texts(row.network, fine(row.facts), row.req, row.maxDuration);
      const [level, text, media, fixable] = row.want;
      expect(issues).toContainEqual({ level, text, media, fixable });
      expect(isReady(issues)).toBe(level !== "block");
    });
  }

  it("a TikTok draft needs no privacy", () => {
    expect(texts("tiktok", fine(), { privacy: "", draft: true })).toEqual([]);
  });

  it("a scheduled post: the lead blocks, and networks that do not schedule get the note", () => {
    const later = { publishAt: NOW + 3600 };
    expect(texts("tiktok", fine(), later)).toEqual([
      { level: "info", text: "Fennlow posts it at that time, so leave Fennlow open.", media: false, fixable: false },
    ]);
    expect(texts("facebook", fine(), later)).toEqual([]);
    expect(texts("facebook", fine(), { publishAt: NOW + 540 }).map((i) => i.text)).toEqual(["Pick a time at least 10 minutes from now."]);
  });

  it("a YouTube title with > is blocked whatever the caption holds", () => {
    for (const caption of ["", "clean", "a < b"]) {
      expect(texts("youtube", fine(), { title: "a > b", caption }).filter((i) => i.level === "block")).toHaveLength(1);
    }
  });

  it("lists the issues in a fixed order", () => {
    const issues = texts("x", fine({ duration: 150, codec: "hevc", container: "mkv" }), { caption: "a".repeat(290) });
    expect(issues.map((i) => i.text)).toEqual([
      "X takes up to 2 minutes 20 seconds. Trim it to fit.",
      "X doesn't take HEVC video.",
      "X doesn't take .mkv files.",
      "The post is 10 characters too long for X.",
    ]);
  });
});

describe("fitting", () => {
  const issue = (level: "block" | "warn" | "info", media: boolean, fixable: boolean) => ({ level, text: "", media, fixable });
  it.each([
    ["nothing to fix", [], false],
    ["one fixable warning", [issue("warn", true, true)], true],
    ["a fixable block", [issue("block", true, true)], true],
    ["a file block no export cures", [issue("block", true, true), issue("block", true, false)], false],
    ["a word block stays for the user", [issue("block", true, true), issue("block", false, false)], true],
    ["only info", [issue("info", true, false)], false],
  ] as const)("%s", (_, issues, cure) => expect(fitWouldCure(issues as never)).toBe(cure));

  it.each([
    ["youtube", { width: 1080, height: 1920, duration: 60 }, false, "shorts"],
    ["youtube", { width: 1080, height: 1920, duration: 181 }, false, "youtube-1080"],
    ["youtube", { width: 1920, height: 1080, duration: 60 }, false, "youtube-1080"],
    ["tiktok", { width: 1920, height: 1080, duration: 60 }, false, "tiktok"],
    ["instagram", { width: 1920, height: 1080, duration: 60 }, false, "reels"],
    ["facebook", { width: 1920, height: 1080, duration: 60 }, false, "facebook"],
    ["facebook", { width: 1920, height: 1080, duration: 60 }, true, "reels"],
    ["facebook", { width: 1080, height: 1920, duration: 60 }, false, "reels"],
    ["x", { width: 1920, height: 1080, duration: 60 }, false, "x"],
    ["linkedin", { width: 1920, height: 1080, duration: 60 }, false, "linkedin"],
  ] as const)("%s %o asReel %s fits with %s", (network, facts, asReel, preset) => {
    expect(fitPreset(network, fine(facts), { asReel })).toBe(preset);
  });

  it.each([
    [{ width: 1080, height: 1920, duration: 30 }, true],
    [{ width: 1080, height: 1920, duration: 3 }, true],
    [{ width: 1080, height: 1920, duration: 90.5 }, false],
    [{ width: 1920, height: 1080, duration: 30 }, false],
    [{ width: 540, height: 960, duration: 30 }, true],
    [{ width: 520, height: 960, duration: 30 }, false],
  ])("reel shape of %o is %s", (facts, shaped) => expect(reelShaped(fine(facts))).toBe(shaped));
});

describe("facts of a probe", () => {
  it.each([
    [
      "/v/Trip.MOV",
      { duration: 20, width: 1920, height: 1080, rotation: 90, size: 5, codec: "h264", fps: { num: 30000, den: 1001 } },
      { duration: 20, width: 1080, height: 1920, bytes: 5, codec: "h264", container: "mov", fps: 30000 / 1001 },
    ],
    [
      "/v/clip.webm",
      { duration: 2, width: 640, height: 360, rotation: 0, size: 9, codec: "vp9", fps: null },
      { duration: 2, width: 640, height: 360, bytes: 9, codec: "vp9", container: "webm", fps: undefined },
    ],
    [
      "/v/noext",
      { duration: 1, width: 0, height: 0, size: 1, codec: "" },
      { duration: 1, width: undefined, height: undefined, bytes: 1, codec: undefined, container: undefined, fps: undefined },
    ],
  ])("%s", (path, record, facts) => expect(factsFromProbe(path, record)).toEqual(facts));
});

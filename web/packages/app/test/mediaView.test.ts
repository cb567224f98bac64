import { describe, expect, it } from "vitest";
import { add_bin, make_clip, new_project, type Asset, type Project } from "@fennlow/engine";
import {
  binItemCount,
  durationText,
  filterAssets,
  formatText,
  readMediaView,
  setMediaView,
  sortAssets,
  tileWindow,
  useMediaView,
  visibleBins,
  type FilterOptions,
} from "../src/editor/media/view";

const asset = (id: string, fields: Partial<Asset> = {}): Asset => ({
  id,
  kind: "video",
  name: `${id}.mp4`,
  path: `/m/${id}.mp4`,
  hash: `h-${id}`,
  size: 1,
  duration: 1,
  hasAudio: false,
  ...fields,
});

function memory(initial: Record<string, string> = {}) {
  const data = { ...initial };
  return { data, getItem: (k: string) => data[k] ?? null, setItem: (k: string, v: string) => void (data[k] = v) };
}

const OPTIONS: FilterOptions = {
  bin: null,
  allBins: true,
  query: "",
  filter: "all",
  label: "any",
  sort: "added",
  descending: false,
  showAudio: true,
};

function sample(): Project {
  let p = new_project({ name: "Trip" });
  p = add_bin(p, { name: "Shots", id: "bin_shots" });
  p = add_bin(p, { name: "Close", id: "bin_close", parentId: "bin_shots" });
  p.assets = [
    asset("beach", { codec: "h264", duration: 12, width: 1920, height: 1080, label: "gold" }),
    asset("clip 10", { name: "clip 10.mp4", codec: "hevc", duration: 3, binId: "bin_close" }),
    asset("clip 2", { name: "clip 2.mp4", duration: 30, width: 640, height: 360, binId: "bin_shots", note: "Sunset" }),
    asset("song", { kind: "audio", name: "song.wav", duration: 60, hasAudio: true, label: "ember" }),
    asset("pic", { kind: "image", name: "pic.png", duration: 0 }),
  ];
  p.tracks.find((t) => t.main)!.clips = [make_clip({ id: "c1", assetId: "beach", start: 0, duration: 1 })];
  return p;
}

const ids = (list: Asset[]) => list.map((a) => a.id);

describe("the saved media view", () => {
  it.each([
    [undefined, { view: "grid", sort: "added", descending: false }],
    ['{"view":"list","sort":"name","descending":true}', { view: "list", sort: "name", descending: true }],
    ['{"view":"tiles","sort":"colour","descending":"yes"}', { view: "grid", sort: "added", descending: false }],
    ["not json", { view: "grid", sort: "added", descending: false }],
    ["null", { view: "grid", sort: "added", descending: false }],
  ])("%s reads as %o", (stored, view) => {
    expect(readMediaView(memory(stored === undefined ? {} : { "fennlow.mediaView": stored }))).toEqual(view);
  });

  it("writes every change whole and survives a storage that refuses", () => {
    const storage = memory();
    useMediaView.setState({ view: "grid", sort: "added", descending: false });
    setMediaView({ view: "list" }, storage);
    setMediaView({ sort: "duration", descending: true }, storage);
    expect(JSON.parse(storage.data["fennlow.mediaView"])).toEqual({ view: "list", sort: "duration", descending: true });
    expect(readMediaView(storage)).toEqual(useMediaView.getState());
    const full = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(() => setMediaView({ view: "grid" }, full)).not.toThrow();
    expect(useMediaView.getState().view).toBe("grid");
  });
});

describe("which media the browser lists", () => {
  it.each<[string, Partial<FilterOptions>, string[], string[]?]>([
    ["all bins", {}, ["beach", "clip 10", "clip 2", "song", "pic"]],
    ["the top level only", { allBins: false }, ["beach", "song", "pic"]],
    ["one bin", { allBins: false, bin: "bin_shots" }, ["clip 2"]],
    ["a codec search", { query: " H264 " }, ["beach"]],
    ["a note search", { query: "sunset" }, ["clip 2"]],
    ["a search inside a bin's subtree", { allBins: false, bin: "bin_shots", query: "clip" }, ["clip 10", "clip 2"]],
    ["sound hidden", { showAudio: false }, ["beach", "clip 10", "clip 2", "pic"]],
    ["pictures", { filter: "image" }, ["pic"]],
    ["sound", { filter: "audio" }, ["song"]],
    ["not used", { filter: "unused" }, ["clip 10", "clip 2", "song", "pic"]],
    ["missing", { filter: "missing" }, ["pic"], ["pic"]],
    ["one label", { label: "gold" }, ["beach"]],
    ["no label", { label: "none" }, ["clip 10", "clip 2", "pic"]],
  ])("%s", (_name, options, expected, missing = []) => {
    expect(ids(filterAssets(sample(), { ...OPTIONS, ...options }, missing))).toEqual(expected);
  });

  it.each([
    ["name", false, ["beach", "clip 2", "clip 10", "pic", "song"]],
    ["duration", false, ["song", "clip 2", "beach", "clip 10", "pic"]],
    ["size", false, ["beach", "clip 2", "clip 10", "song", "pic"]],
    ["kind", false, ["song", "pic", "beach", "clip 10", "clip 2"]],
    ["label", false, ["song", "beach", "clip 10", "clip 2", "pic"]],
    ["added", true, ["pic", "song", "clip 2", "clip 10", "beach"]],
  ] as const)("sorted by %s (descending %s)", (sort, descending, expected) => {
    expect(ids(sortAssets(sample().assets, sort, descending))).toEqual(expected);
  });

  it("lists the bins inside the open one by name, none while searching, and counts their whole subtree", () => {
    const p = sample();
    expect(visibleBins(p, null, "").map((b) => b.id)).toEqual(["bin_shots"]);
    expect(visibleBins(p, "bin_shots", "").map((b) => b.id)).toEqual(["bin_close"]);
    expect(visibleBins(p, null, "clip")).toEqual([]);
    expect(binItemCount(p, "bin_shots")).toBe(2);
    expect(binItemCount(p, "bin_close")).toBe(1);
  });
});

describe("tile texts", () => {
  it.each<[Partial<Asset>, string]>([
    [{ kind: "audio", audioChannels: 1 }, "Mono"],
    [{ kind: "audio", audioChannels: 2 }, "Stereo"],
    [{ kind: "audio", audioChannels: 6 }, "6 channels"],
    [{ kind: "audio" }, "Sound"],
    [{ width: 1920, height: 1080, fps: { num: 30000, den: 1001 } }, "1920×1080 · 29.97 fps"],
    [{ width: 1280, height: 720, fps: { num: 25, den: 1 } }, "1280×720 · 25 fps"],
    [{ fps: { num: 24, den: 1 } }, "24 fps"],
    [{}, ""],
  ])("%o reads %s", (fields, text) => {
    expect(formatText(asset("a", fields))).toBe(text);
  });

  it.each([
    [4, "4.0s"],
    [59.94, "59.9s"],
    [59.96, "1:00"],
    [83, "1:23"],
    [3723, "1:02:03"],
  ])("%d seconds read %s", (s, text) => {
    expect(durationText(s)).toBe(text);
  });
});

describe("the window of tiles worth building", () => {
  it("builds only the rows near the view of a 10,000-asset list, three either side", () => {
    const w = tileWindow({ count: 10_000, columns: 1, rowHeight: 30, lead: 1, scrollTop: 30_000, viewHeight: 300 });
    // Rows 997..1013 (the import row is row 0).
    expect(w).toEqual({ from: 996, to: 1013, padTop: 997 * 30, padBottom: (10_001 - 1 - 1013) * 30 });
    expect(w.to - w.from).toBeLessThan(20);
  });

  it("starts at the top with the lead tiles in the first row of a grid", () => {
    expect(tileWindow({ count: 50, columns: 4, rowHeight: 100, lead: 2, scrollTop: 0, viewHeight: 250 })).toEqual({
      from: 0,
      to: 26,
      padTop: 0,
      padBottom: 6 * 100,
    });
  });
});

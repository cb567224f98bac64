import { describe, expect, it } from "vitest";
import {
  EditError,
  add_bin,
  bin_path,
  bin_with_descendants,
  colour_labels,
  move_to_bin,
  project_bins,
  remove_bin,
  rename_bin,
  set_asset_label,
  type Project,
} from "../src/index";
import { asset, invariant_faults, project } from "./fixtures/timeline";

function tree(): Project {
  let p = project({ assets: [asset("a", "video", 1), asset("b", "video", 1), asset("c", "video", 1)] });
  p = add_bin(p, { name: "Top", id: "top" });
  p = add_bin(p, { name: "Mid", id: "mid", parentId: "top" });
  p = add_bin(p, { name: "Low", id: "low", parentId: "mid" });
  return move_to_bin(move_to_bin(p, ["a"], "mid"), ["b"], "low");
}

describe("bins", () => {
  it("adds bins with trimmed names cut to 120 characters", () => {
    const p = add_bin(add_bin(project(), { name: "  Clips  " }), { name: "x".repeat(130) });
    expect(project_bins(p).map((b) => b.name)).toEqual(["Clips", "x".repeat(120)]);
    expect(project_bins(project())).toEqual([]);
  });

  it("answers a bin's subtree and its path from the top", () => {
    const p = tree();
    expect([...bin_with_descendants(p, "mid")].sort()).toEqual(["low", "mid"]);
    expect(bin_path(p, "low").map((b) => b.id)).toEqual(["top", "mid", "low"]);
    expect(bin_path(p, undefined)).toEqual([]);
  });

  it("ends a path at a loop of bins, listing each bin once", () => {
    const p = {
      ...project(),
      bins: [
        { id: "x", name: "X", parentId: "y" },
        { id: "y", name: "Y", parentId: "x" },
      ],
    };
    expect(bin_path(p, "x").map((b) => b.id)).toEqual(["y", "x"]);
  });

  it("renames a bin", () => {
    expect(project_bins(rename_bin(tree(), "mid", " Middle ")).map((b) => b.name)).toEqual(["Top", "Middle", "Low"]);
  });

  it("removes a bin, moving its bins and assets to its parent", () => {
    const r = remove_bin(tree(), "mid");
    expect(project_bins(r)).toEqual([
      { id: "top", name: "Top" },
      { id: "low", name: "Low", parentId: "top" },
    ]);
    expect(r.assets.map((a) => a.binId)).toEqual(["top", "low", undefined]);
    expect(invariant_faults(r)).toEqual([]);
  });

  it("removes the only bin and the bins key, leaving its assets at the top level", () => {
    const p = move_to_bin(add_bin(project({ assets: [asset("a", "video", 1)] }), { name: "B", id: "b" }), ["a"], "b");
    const r = remove_bin(p, "b");
    expect("bins" in r).toBe(false);
    expect("binId" in r.assets[0]).toBe(false);
  });

  it("answers the same project when the assets are already in the bin; moving to nothing removes binId", () => {
    const p = tree();
    expect(move_to_bin(p, ["a", "nobody"], "mid")).toBe(p);
    expect("binId" in move_to_bin(p, ["a"], undefined).assets[0]).toBe(false);
  });

  it.each([
    ["a blank name", (p: Project) => add_bin(p, { name: "   " }), "A bin needs a name."],
    ["a missing parent", (p: Project) => add_bin(p, { name: "x", parentId: "zz" }), "That bin is not there any more."],
    ["renaming a missing bin", (p: Project) => rename_bin(p, "zz", "x"), "That bin is not there any more."],
    ["renaming to nothing", (p: Project) => rename_bin(p, "top", ""), "A bin needs a name."],
    ["removing a missing bin", (p: Project) => remove_bin(p, "zz"), "That bin is not there any more."],
    ["moving to a missing bin", (p: Project) => move_to_bin(p, ["a"], "zz"), "That bin is not there any more."],
  ])("refuses %s", (_, run, message) => {
    expect(() => run(tree())).toThrow(new EditError(message));
  });
});

describe("colour labels", () => {
  it("lists the seven labels", () => {
    expect(colour_labels.map((l) => [l.id, l.name, l.colour])).toEqual([
      ["none", "None", "transparent"],
      ["ember", "Red", "#FF6B5A"],
      ["gold", "Gold", "#FFC233"],
      ["green", "Green", "#22C55E"],
      ["teal", "Teal", "#14B8A6"],
      ["blue", "Blue", "#38BDF8"],
      ["grey", "Grey", "#9AA0A9"],
    ]);
  });

  it("labels assets, and none removes the label", () => {
    const p = set_asset_label(tree(), ["a", "b"], "teal");
    expect(p.assets.map((a) => a.label)).toEqual(["teal", "teal", undefined]);
    const r = set_asset_label(p, ["a"], "none");
    expect("label" in r.assets[0]).toBe(false);
    expect(r.assets[1]).toBe(p.assets[1]);
    expect(() => set_asset_label(p, ["a"], "pink" as never)).toThrow(new EditError("That label is not there."));
  });
});

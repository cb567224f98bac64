// A file's name is the text after the path's last "/": on Linux a backslash is an ordinary
// character of a name, so every place that names a file keeps it.
import { describe, expect, it } from "vitest";
import { last_path_part, new_project, parseMediaInfo, parse_project, path_folder, serialize_project } from "@fennlow/engine";
import { baseNameOf, placeholderAsset } from "../src/project/importing";
import { baseName as exportedName, folderOf } from "../src/export/useExportRun";
import { baseName as publishedName } from "../src/publish/names";
import { containerOf } from "../src/publish/checks";
import { lastComponent } from "../src/convert/converterStore";
import { mediaFileName } from "../src/diagnostics/probe";

const PATH = "/home/ana/clips/a\\b.mp4";
const NAME = "a\\b.mp4";

const b64url = (text: string) =>
  btoa(String.fromCharCode(...new TextEncoder().encode(text)))
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "");

describe("a backslash in a file name", () => {
  it.each<[string, () => string | undefined]>([
    ["the engine's last path part", () => last_path_part(PATH)],
    ["an imported file's name", () => baseNameOf(PATH)],
    ["an imported file's placeholder", () => placeholderAsset(PATH).name],
    ["an exported file's name", () => exportedName(PATH)],
    ["a published file's name", () => publishedName(PATH)],
    ["a converted file's name", () => lastComponent(PATH)],
    ["a probed file's record", () => parseMediaInfo({ format: {}, streams: [] }, PATH, 10, []).name],
    ["a media element's file", () => mediaFileName("http://127.0.0.1:4100/t0k3n/" + b64url(PATH))],
    [
      "a stored asset without a name",
      () => {
        const project = new_project({ name: "P" });
        project.assets.push({ id: "a1", kind: "video", name: "", path: PATH, hash: "", size: 1, duration: 1, hasAudio: false });
        const json = JSON.parse(serialize_project(project));
        delete json.assets[0].name;
        return parse_project(JSON.stringify(json)).assets[0].name;
      },
    ],
  ])("is kept in %s", (_what, name) => {
    expect(name()).toBe(NAME);
  });

  it("keeps the folder and the extension apart from the name", () => {
    expect(folderOf(PATH)).toBe("/home/ana/clips");
    expect(path_folder(PATH)).toBe("/home/ana/clips");
    expect(containerOf("/home/ana/clips/a\\b.c.mp4")).toBe("mp4");
  });

  it.each([
    ["/home/ana/clips/", "clips"],
    ["clip.mp4", "clip.mp4"],
    ["/", ""],
    ["", ""],
  ])("the last part of %j is %j", (path, part) => {
    expect(last_path_part(path)).toBe(part);
  });
});

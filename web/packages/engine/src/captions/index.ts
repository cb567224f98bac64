export * from "./edits";
export * from "./subtitles";

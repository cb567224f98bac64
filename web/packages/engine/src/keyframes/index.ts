export * from "./lanes";
export * from "./edits";

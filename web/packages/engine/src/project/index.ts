export * from "./types";
export * from "./ids";
export * from "./make";
export * from "./lookups";
export * from "./format";

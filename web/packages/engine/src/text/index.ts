export * from "./parse";
export * from "./serialize";

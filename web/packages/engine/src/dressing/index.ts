export * from "./quick_looks";

export * from "./quick_looks";
export * from "./clip_dressing";

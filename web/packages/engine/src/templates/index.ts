export * from "./templates";
export * from "./apply";

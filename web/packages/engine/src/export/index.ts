export * from "./preset_settings";
export * from "./settings";
export * from "./estimate";
export * from "./graph";
export * from "./video";
export * from "./audio";
export * from "./compile";

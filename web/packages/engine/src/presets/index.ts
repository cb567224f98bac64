export * from "./export_presets";
export * from "./export_settings";

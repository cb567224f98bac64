export * from "./export_presets";

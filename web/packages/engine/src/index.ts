// The editing engine: project model, text form, time, edits, undo and catalogues.
// Pure TypeScript with no DOM or React, so it runs the same in the page and in tests.
// This entry module exports every operation and record type of the engine.
export const ENGINE_VERSION = "1.4.0";

export { ProjectError, LutError, ExportError, ConvertError } from "./errors";
export { deep_copy, deep_equal, cut_text, set_own, is_object, type JsonObject } from "./util/json";
export { last_path_part, path_folder } from "./util/path";
export * from "./time";
export * from "./presets";
export * from "./project";
export * from "./text";
export * from "./color";
export { EditError } from "./errors";
export * from "./edit";
export * from "./keyframes";
export * from "./captions";
export * from "./bins";
export * from "./undo";
export * from "./shapes";
export * from "./expr";
export * from "./effects";
export * from "./audio_effects";
export * from "./transitions";
export * from "./dressing";
export * from "./templates";
export * from "./export";
export * from "./convert/media_info";
export * from "./fonts";
export * from "./convert";

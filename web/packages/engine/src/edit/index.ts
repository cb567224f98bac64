export { TIME_EPSILON, is_gap, is_timed_media, is_visible_clip, has_sound, is_graphic } from "./common";
export * from "./timeline";
export * from "./blocks";
export * from "./range";
export * from "./place";
export * from "./cut";
export * from "./clips";
export * from "./tracks";
export * from "./keyframes";

export * from "./gl_types";
export * from "./types";
export * from "./catalogue";
export { type CustomTransitionPixel, custom_xfade_names, custom_xfade_pixel } from "./xfade";

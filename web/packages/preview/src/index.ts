// The preview: page media caches, the WebGL2 compositor and its effect passes, drawn layers,
// the MP4 reader and the decoded-frame cache. DOM and GPU code, no React; it uses the engine
// and never the app.
export * from "./media/job_queue";
export * from "./media/store";
export * from "./media/asset_record";
export * from "./media/media_cache";
export * from "./gl/scene";
export * from "./gl/grade";
export * from "./gl/half";
export * from "./gl/placement";
export * from "./gl/gpu";
export * from "./gl/effects";
export * from "./gl/xfade";
export * from "./gl/gl_transition";
export * from "./gl/compositor";
export * from "./draw/canvas";
export * from "./draw/title";
export * from "./fonts/font_manager";
export * from "./draw/shape";
export * from "./draw/sticker";
export * from "./mp4/range_reader";
export * from "./mp4/boxes";
export * from "./mp4/track";
export * from "./mp4/frame_cache";
export * from "./gl/gl_shaders";
export * from "./playback/clock";
export * from "./sound/chain";
export * from "./sound/pcm_cache";
export * from "./sound/pool";
export * from "./scene/builder";
export * from "./analysis/beats";
export * from "./analysis/loudness";
export * from "./analysis/analyse";
export * from "./viewer/auto_proxy";
export * from "./viewer/viewer";
export * from "./scopes/scopes";
export * from "./scopes/refresh";

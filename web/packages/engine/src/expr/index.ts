export * from "./node";
export * from "./walk";
export * from "./ffmpeg";
export * from "./glsl";

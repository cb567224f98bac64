export * from "./gl_types";
export * from "./types";
export * from "./catalogue";

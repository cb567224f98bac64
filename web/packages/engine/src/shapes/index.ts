export * from "./shapes";
export * from "./stickers";

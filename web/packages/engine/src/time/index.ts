export * from "./frame_rate";
export * from "./timecode";

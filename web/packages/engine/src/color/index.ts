export * from "./lut";
export * from "./colour";
export * from "./grade";
export * from "./looks";

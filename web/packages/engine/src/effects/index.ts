export * from "./params";
export * from "./steps";
export * from "./filter";
export * from "./catalogue";

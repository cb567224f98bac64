export * from "./ops";
export * from "./catalogue";
export * from "./filter";

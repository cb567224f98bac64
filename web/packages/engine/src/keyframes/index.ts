export * from "./lanes";

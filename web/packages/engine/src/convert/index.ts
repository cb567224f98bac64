// The converter's engine: tables, checks, estimate, naming and the step compiler.
export * from "./info";
export * from "./tables";
export * from "./check";
export * from "./estimate";
export * from "./steps";
export * from "./pieces";
export * from "./convert_op";
export * from "./other_ops";
export * from "./compile";

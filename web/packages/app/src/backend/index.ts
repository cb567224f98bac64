// For modules that load late: `const { backend } = await import("./backend")`.
export { backend } from "./backend";

// The editing engine: project model, text form, time, edits, undo and catalogues.
// Pure TypeScript with no DOM or React, so it runs the same in the page and in tests.
export const ENGINE_VERSION = "1.4.0";

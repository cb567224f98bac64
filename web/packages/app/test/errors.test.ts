import { describe, expect, it } from "vitest";
import { errorCode, errorMessage } from "../src/backend/errors";

describe("errorMessage", () => {
  it.each([
    ["undefined", undefined, "Something went wrong."],
    ["null", null, "Something went wrong."],
    ["a number", 42, "Something went wrong."],
    ["a message that is not text", { message: 5 }, "Something went wrong."],
    ["an object without a message", { code: "io" }, "Something went wrong."],
    ["a plain text rejection", "Command nope not found", "Command nope not found"],
    ["an AppError", { code: "not_found", message: "That file is missing." }, "That file is missing."],
    ["a script error", new TypeError("x is not a function"), "x is not a function"],
  ])("of %s", (_what, value, text) => {
    expect(errorMessage(value)).toBe(text);
  });
});

describe("errorCode", () => {
  it.each([
    ["a code that is a number", { code: 7 }, "7"],
    ["an AppError", { code: "conflict", message: "The Drive copy changed since you last saved." }, "conflict"],
    ["a plain text rejection", "Command nope not found", ""],
    ["null", null, ""],
    ["an error without a code", new Error("boom"), ""],
  ])("of %s", (_what, value, code) => {
    expect(errorCode(value)).toBe(code);
  });
});

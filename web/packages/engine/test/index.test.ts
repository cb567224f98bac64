import { describe, expect, it } from "vitest";
import { ENGINE_VERSION } from "../src/index";

describe("engine entry", () => {
  it("carries the product version", () => {
    expect(ENGINE_VERSION).toBe("1.4.0");
  });
});

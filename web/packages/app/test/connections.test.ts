import { describe, expect, it } from "vitest";
import { mcpAddCommand, relayHint, shellQuote } from "../src/settings/connections";

describe("connections texts", () => {
  it("quotes the script path so that a POSIX shell expands nothing in it", () => {
    const cases: [string, string][] = [
      ["/opt/fennlow/resources/mcp/fennlow-mcp.mjs", "'/opt/fennlow/resources/mcp/fennlow-mcp.mjs'"],
      ["/home/a b/$HOME/`x`/fennlow-mcp.mjs", "'/home/a b/$HOME/`x`/fennlow-mcp.mjs'"],
      ["/home/o'brien/fennlow-mcp.mjs", "'/home/o'\\''brien/fennlow-mcp.mjs'"],
    ];
    for (const [path, quoted] of cases) {
      expect(shellQuote(path)).toBe(quoted);
      expect(mcpAddCommand(path)).toBe("claude mcp add fennlow -- node " + quoted);
    }
  });

  it("offers the published package when the script is not among the resources", () => {
    expect(mcpAddCommand(null)).toBe("claude mcp add fennlow -- npx -y @fennlow/mcp");
  });

  it("names the connector with and without a code", () => {
    expect(relayHint("https://fennlow.example/", "123456")).toBe(
      "Add the connector https://fennlow.example/mcp, then type this code when asked. It works once, within ten minutes",
    );
    expect(relayHint("https://fennlow.example", null)).toBe(
      "Add the connector https://fennlow.example/mcp and connect it with a code from here",
    );
  });

  it.each([["http://127.0.0.1:41234"], ["http://127.0.0.1:41234/"], ["http://localhost:41234"], ["http://[::1]:41234"], [""]])(
    "names no connector that web assistants cannot reach (site %j)",
    (site) => {
      expect(relayHint(site, "123456123456")).toBe("Type this code in the web assistant when it asks. It works once, within ten minutes");
      expect(relayHint(site, null)).toBe("Connect a web assistant with a code from here");
    },
  );
});

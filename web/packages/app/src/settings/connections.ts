// The texts of the Connections settings that do not depend on React.

/** The text in single quotes for a POSIX shell: nothing in it is expanded. */
export function shellQuote(text: string): string {
  return "'" + text.replace(/'/g, "'\\''") + "'";
}

/** The command that adds Fennlow's MCP server to an assistant program. */
export function mcpAddCommand(script: string | null): string {
  return script === null ? "claude mcp add fennlow -- npx -y @fennlow/mcp" : "claude mcp add fennlow -- node " + shellQuote(script);
}

export const HELP_PATH = "/help/use-fennlow-with-claude-and-chatgpt";

/** The maker's web address without a trailing "/". */
export const siteBase = (url: string) => url.replace(/\/+$/, "");

export function relayHint(site: string, code: string | null): string {
  const connector = siteBase(site) + "/mcp";
  return code !== null
    ? "Add the connector " + connector + ", then type this code when asked. It works once, within ten minutes"
    : "Add the connector " + connector + " and connect it with a code from here";
}

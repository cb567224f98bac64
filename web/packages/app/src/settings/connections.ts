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

/**
 * Whether web assistants can reach the maker's site: they connect from their own servers, which
 * reach no address on this computer (the local services answer on loopback only), and an address
 * not yet known is no address at all.
 */
export function reachableSite(site: string): boolean {
  let host: string;
  try {
    host = new URL(site).hostname.toLowerCase();
  } catch {
    return false;
  }
  return !(host === "localhost" || host.endsWith(".localhost") || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host));
}

export function relayHint(site: string, code: string | null): string {
  if (!reachableSite(site)) {
    // No connector address that would not answer: only the code.
    return code !== null
      ? "Type this code in the web assistant when it asks. It works once, within ten minutes"
      : "Connect a web assistant with a code from here";
  }
  const connector = siteBase(site) + "/mcp";
  return code !== null
    ? "Add the connector " + connector + ", then type this code when asked. It works once, within ten minutes"
    : "Add the connector " + connector + " and connect it with a code from here";
}

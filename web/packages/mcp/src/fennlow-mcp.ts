// Fennlow's MCP server: assistant programs start it over stdio, and it carries their tool calls
// to the running editor's control API.
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";
import type { JSONRPCMessage } from "@modelcontextprotocol/sdk/types.js";
import { callMethod } from "./control";
import { callRefusal, inputSchema, TOOLS, toolName } from "./tools";

const byName = new Map(TOOLS.map((t) => [toolName(t.method), t]));

const server = new Server(
  { name: "fennlow", version: "1.4.0" },
  {
    capabilities: { tools: {} },
    instructions:
      "Fennlow is a video editor on this computer. Start with app_status or project_summary; ids of media, clips and tracks come from project_summary and media_list. Exports run in the background: poll export_status.",
  },
);

server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: TOOLS.map((t) => ({
    name: toolName(t.method),
    description: t.description,
    inputSchema: inputSchema(t),
  })),
}));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const tool = byName.get(request.params.name);
  if (!tool)
    return { isError: true, content: [{ type: "text" as const, text: "Fennlow has no tool called " + request.params.name + "." }] };
  const answer = await callMethod(tool.method, request.params.arguments ?? {});
  if (!answer.ok) return { isError: true, content: [{ type: "text" as const, text: answer.error }] };
  // What Fennlow did instead of what was asked follows the result.
  const note = answer.note === undefined ? [] : [{ type: "text" as const, text: answer.note }];
  return { content: [{ type: "text" as const, text: JSON.stringify(answer.result) }, ...note] };
});

const transport = new StdioServerTransport();
await server.connect(transport);
// A call whose params the SDK cannot read would be answered "internal error" with its
// validator's findings; it gets "invalid params" and a sentence instead.
const deliver = transport.onmessage;
transport.onmessage = (message: JSONRPCMessage) => {
  const call = message as { id?: string | number; method?: unknown; params?: unknown };
  const refusal = call.method === "tools/call" && call.id !== undefined ? callRefusal(call.params) : null;
  if (refusal === null) return deliver?.(message);
  void transport.send({ jsonrpc: "2.0", id: call.id!, error: { code: -32602, message: refusal } }).catch(() => undefined);
};

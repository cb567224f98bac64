// Fennlow's MCP server: assistant programs start it over stdio, and it carries their tool calls
// to the running editor's control API.
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";
import { callMethod } from "./control";
import { TOOLS, toolName } from "./tools";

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
    inputSchema: { type: "object" as const, properties: t.properties, ...(t.required ? { required: t.required } : {}) },
  })),
}));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const tool = byName.get(request.params.name);
  if (!tool)
    return { isError: true, content: [{ type: "text" as const, text: "Fennlow has no tool called " + request.params.name + "." }] };
  const answer = await callMethod(tool.method, request.params.arguments ?? {});
  if (!answer.ok) return { isError: true, content: [{ type: "text" as const, text: answer.error }] };
  return { content: [{ type: "text" as const, text: JSON.stringify(answer.result) }] };
});

await server.connect(new StdioServerTransport());

// The built MCP server script, driven over stdio by the SDK's own client, against a control API
// of our own on 127.0.0.1 found through control.json.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { spawn } from "node:child_process";
import { createServer, type IncomingMessage, type Server } from "node:http";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema, McpError } from "@modelcontextprotocol/sdk/types.js";
import Ajv from "ajv";
import Ajv2020 from "ajv/dist/2020";
import { TOOLS, toolName } from "../src/tools";

const SCRIPT = fileURLToPath(new URL("../dist/fennlow-mcp.mjs", import.meta.url));

interface Seen {
  method: string;
  url: string;
  authorization: string | undefined;
  origin: string | undefined;
  body: unknown;
}

let home: string;
let server: Server;
let port: number;
let seen: Seen[];
let answer: (body: { method: string; params: unknown }) => { status: number; body: unknown };
let client: Client;

async function read(req: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const c of req) chunks.push(c as Buffer);
  return Buffer.concat(chunks).toString("utf8");
}

function writeControl(pid: number) {
  const folder = join(home, "data", "com.tolvdevelopers.fennlow");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "control.json"), JSON.stringify({ pid, port, token: "t".repeat(64), version: "1.4.0" }));
}

async function connect() {
  client = new Client({ name: "test", version: "1.0.0" });
  await client.connect(
    new StdioClientTransport({
      command: process.execPath,
      args: [SCRIPT],
      env: { HOME: home, XDG_DATA_HOME: join(home, "data"), PATH: process.env.PATH ?? "" },
    }),
  );
}

const text = (result: Awaited<ReturnType<Client["callTool"]>>) => (result.content as { type: string; text: string }[])[0].text;

beforeEach(async () => {
  home = mkdtempSync(join(tmpdir(), "fennlow-mcp-"));
  seen = [];
  answer = ({ method }) => ({ status: 200, body: { ok: true, result: { called: method } } });
  server = createServer(async (req, res) => {
    const raw = await read(req);
    const body = raw === "" ? null : JSON.parse(raw);
    seen.push({ method: req.method ?? "", url: req.url ?? "", authorization: req.headers.authorization, origin: req.headers.origin, body });
    const { status, body: out } = answer(body);
    // As when the editor stops while it runs the call.
    if (status === 0) return void req.socket.destroy();
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify(out));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  port = (server.address() as { port: number }).port;
});

afterEach(async () => {
  await client?.close();
  await new Promise((ok) => server.close(ok));
  rmSync(home, { recursive: true, force: true });
});

describe("fennlow-mcp", () => {
  it("offers the 27 methods as tools, dots written as underscores", async () => {
    writeControl(process.pid);
    await connect();
    const { tools } = await client.listTools();
    expect(tools.map((t) => t.name)).toEqual(TOOLS.map((t) => toolName(t.method)));
    expect(tools).toHaveLength(27);
    expect(tools.find((t) => t.name === "clip_audioEffect")?.inputSchema.required).toEqual(["clipId", "kind"]);
  });

  it("describes what every array holds and the members of every object whose shape is known", async () => {
    writeControl(process.pid);
    await connect();
    const { tools } = await client.listTools();
    // Effect settings differ from one effect to the next: the only objects left open.
    const open = new Set(["clip_effect.params", "clip_audioEffect.params"]);
    const faults: string[] = [];
    const walk = (schema: Record<string, unknown>, where: string) => {
      const types = ([] as unknown[]).concat(schema.type ?? []);
      if (types.includes("array")) {
        const items = schema.items as Record<string, unknown> | undefined;
        if (!items || typeof items !== "object") faults.push(where + " has no items");
        else walk(items, where + "[]");
      }
      if (types.includes("object")) {
        const properties = schema.properties as Record<string, Record<string, unknown>> | undefined;
        if (!properties) {
          if (!open.has(where)) faults.push(where + " lists no properties");
        } else for (const [key, value] of Object.entries(properties)) walk(value, where + "." + key);
      }
    };
    for (const tool of tools) walk(tool.inputSchema as Record<string, unknown>, tool.name);
    expect(faults).toEqual([]);
    const byName = (name: string) => tools.find((t) => t.name === name)?.inputSchema.properties as Record<string, { items?: unknown }>;
    expect(byName("timeline_delete").clipIds.items).toEqual({ type: "string", description: "A clip id" });
    expect(byName("media_import").paths.items).toEqual({ type: "string", description: "A full path" });
  });

  it("gives input schemas that strict validators compile, draft-07 and 2020-12, and that read numbers given as text", async () => {
    writeControl(process.pid);
    await connect();
    const { tools } = await client.listTools();
    for (const validator of [new Ajv({ strict: true }), new Ajv2020({ strict: true })]) {
      const faults: string[] = [];
      const compiled = new Map(
        tools.map((t) => {
          try {
            return [t.name, validator.compile(t.inputSchema)];
          } catch (error) {
            faults.push(t.name + ": " + (error as Error).message);
            return [t.name, null];
          }
        }),
      );
      expect(faults).toEqual([]);
      const cases: [string, unknown, boolean][] = [
        ["timeline_split", { at: 2.5 }, true],
        ["timeline_split", { at: "2.5" }, true],
        ["timeline_split", { at: true }, false],
        ["project_new", { width: "640", height: 360 }, true],
        ["clip_look", { clipId: "c", look: "l", strength: [1] }, false],
        ["timeline_trim", {}, false],
        // What the editor refuses, a strict client refuses too: members, ranges, booleans, choices, colours.
        ["timeline_trim", { clipId: "c", edn: 4 }, false],
        ["text_add", { text: "Hi", style: { colur: "#ffffff" } }, false],
        ["text_add", { text: "Hi", style: { colour: "red" } }, false],
        ["text_add", { text: "Hi", style: { colour: "#ffcc00", align: "centre" } }, true],
        ["text_add", { text: "Hi", at: -1 }, false],
        ["text_add", { text: "Hi", at: 1e308 }, false],
        ["clip_update", { clipId: "c", reverse: "false" }, false],
        ["clip_update", { clipId: "c", volume: 5 }, false],
        ["timeline_add", { assetId: "a", mode: "Insert" }, false],
        ["captions_add", { captions: [{ start: 0, end: 1, text: "a", speaker: "x" }] }, false],
        ["text_add", { text: "Hi", style: { lineHeight: 1e300 } }, false],
        ["shape_add", { kind: "" }, false],
        ["captions_add", { captions: [{ start: 0, end: 1, text: "a" }], language: "english" }, false],
        ["captions_add", { captions: [{ start: 0, end: 1, text: "a" }], language: "pt-BR" }, true],
      ];
      for (const [name, args, valid] of cases) expect(compiled.get(name)!(args), name + " " + JSON.stringify(args)).toBe(valid);
    }
  });

  it("answers a call whose arguments are not an object with invalid params and a sentence, and reaches nothing", async () => {
    writeControl(process.pid);
    await connect();
    for (const args of ["at 2.5", 5, [2.5], null, true]) {
      const refused = await client
        .request({ method: "tools/call", params: { name: "timeline_split", arguments: args } } as never, CallToolResultSchema)
        .then(
          () => null,
          (error: unknown) => error,
        );
      expect(refused, JSON.stringify(args)).toBeInstanceOf(McpError);
      expect((refused as McpError).code).toBe(-32602);
      expect((refused as McpError).message).toBe("MCP error -32602: Give the arguments of timeline_split as an object, such as {}.");
    }
    expect(seen).toEqual([]);
    // The server goes on answering.
    expect(text(await client.callTool({ name: "timeline_split", arguments: { at: 1 } }))).toBe(
      JSON.stringify({ called: "timeline.split" }),
    );
  });

  it("refuses a call nested deeper than the editor reads as such, however deep, and reaches nothing", async () => {
    writeControl(process.pid);
    await connect();
    const TOO_DEEP = "This call is nested too deeply: Fennlow reads at most 256 levels of arrays and objects.";
    const nested = (levels: number) => {
      let value: unknown = 1;
      for (let i = 0; i < levels; i++) value = { a: value };
      return value as Record<string, unknown>;
    };
    // The call's envelope is one level, its arguments another: 254 more levels reach the editor.
    expect(text(await client.callTool({ name: "timeline_split", arguments: { at: nested(254) } }))).toBe(
      JSON.stringify({ called: "timeline.split" }),
    );
    expect(seen).toHaveLength(1);
    const deep = await client.callTool({ name: "timeline_split", arguments: { at: nested(255) } });
    expect(deep.isError).toBe(true);
    expect(text(deep)).toBe(TOO_DEEP);

    // 5,000 levels, more than this script could write again: sent as text, as a client may.
    const child = spawn(process.execPath, [SCRIPT], {
      env: { HOME: home, XDG_DATA_HOME: join(home, "data"), PATH: process.env.PATH ?? "" },
      stdio: ["pipe", "pipe", "ignore"],
    });
    const answers = new Map<number, { result?: { isError?: boolean; content: { text: string }[] } }>();
    let buffered = "";
    const arrived = (id: number) =>
      new Promise<void>((done) => {
        const check = () => (answers.has(id) ? done() : setTimeout(check, 10));
        check();
      });
    child.stdout.on("data", (chunk: Buffer) => {
      buffered += chunk.toString("utf8");
      for (let end = buffered.indexOf("\n"); end >= 0; end = buffered.indexOf("\n")) {
        const message = JSON.parse(buffered.slice(0, end)) as { id?: number };
        buffered = buffered.slice(end + 1);
        if (typeof message.id === "number") answers.set(message.id, message as never);
      }
    });
    const line = (message: string) => child.stdin.write(message + "\n");
    line(
      JSON.stringify({
        jsonrpc: "2.0",
        id: 1,
        method: "initialize",
        params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "raw", version: "1" } },
      }),
    );
    await arrived(1);
    line(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }));
    const args = '{"at":' + '{"a":'.repeat(5000) + "1" + "}".repeat(5000) + "}";
    line('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"timeline_split","arguments":' + args + "}}");
    await arrived(2);
    child.kill();
    expect(answers.get(2)!.result!.isError).toBe(true);
    expect(answers.get(2)!.result!.content[0].text).toBe(TOO_DEEP);
    expect(seen).toHaveLength(1);
  });

  it("follows the result with the editor's note of what it did instead", async () => {
    writeControl(process.pid);
    await connect();
    answer = () => ({ status: 200, body: { ok: true, result: [], note: "strength goes from 0 to 1, so 1 was used." } });
    const result = await client.callTool({ name: "clip_look", arguments: { clipId: "c1", look: "warm", strength: 7 } });
    expect(result.isError).toBeFalsy();
    expect(result.content).toEqual([
      { type: "text", text: "[]" },
      { type: "text", text: "strength goes from 0 to 1, so 1 was used." },
    ]);
  });

  it("carries a call to /v1/call with the run's token and no origin, and answers its result", async () => {
    writeControl(process.pid);
    await connect();
    const result = await client.callTool({ name: "timeline_split", arguments: { at: 2.5 } });
    expect(result.isError).toBeFalsy();
    expect(JSON.parse(text(result))).toEqual({ called: "timeline.split" });
    expect(seen).toEqual([
      {
        method: "POST",
        url: "/v1/call",
        authorization: "Bearer " + "t".repeat(64),
        origin: undefined,
        body: { method: "timeline.split", params: { at: 2.5 } },
      },
    ]);
  });

  it("turns the editor's refusals into tool errors with their text", async () => {
    writeControl(process.pid);
    await connect();
    const cases: [{ status: number; body: unknown }, string][] = [
      [
        { status: 200, body: { ok: false, error: "No project is open. Open or create one first (project.open or project.new)." } },
        "No project is open. Open or create one first (project.open or project.new).",
      ],
      [
        { status: 403, body: { error: "Turn on Settings > Connections > Let AI assistants use Fennlow.", ok: false } },
        "Turn on Settings > Connections > Let AI assistants use Fennlow.",
      ],
      [{ status: 500, body: null }, "Fennlow answered 500."],
    ];
    for (const [reply, expected] of cases) {
      answer = () => reply;
      const result = await client.callTool({ name: "project_summary", arguments: {} });
      expect(result.isError).toBe(true);
      expect(text(result)).toBe(expected);
    }
  });

  it("tells a call that may have run from one that never reached Fennlow", async () => {
    writeControl(process.pid);
    await connect();
    answer = () => ({ status: 0, body: null });
    const cut = await client.callTool({ name: "text_add", arguments: { text: "Title" } });
    expect(cut.isError).toBe(true);
    expect(text(cut)).toBe(
      "Fennlow stopped answering after it received this call, so it may have run. Check the project before you send it again.",
    );
    expect(seen).toHaveLength(1);
    // Nothing listens on the port any more: the call never reached Fennlow.
    const closed = new Promise((ok) => server.close(ok));
    server.closeAllConnections();
    await closed;
    const refused = await client.callTool({ name: "text_add", arguments: { text: "Title" } });
    expect(text(refused)).toBe("Fennlow is not running. Open Fennlow, then try again.");
    server = createServer();
  });

  it("says that Fennlow is not running when control.json is missing or names a dead process", async () => {
    await connect();
    const missing = await client.callTool({ name: "app_status", arguments: {} });
    expect(text(missing)).toBe("Fennlow is not running. Open Fennlow, then try again.");
    writeControl(2 ** 22 + 12345); // above the kernel's largest process id
    const dead = await client.callTool({ name: "app_status", arguments: {} });
    expect(dead.isError).toBe(true);
    expect(text(dead)).toBe("Fennlow is not running. Open Fennlow, then try again.");
    expect(seen).toEqual([]);
  });
});

// The running editor as this script finds it: "control.json" in its data folder names the port,
// the run's token and the process; requests go to 127.0.0.1 only, with the token as the bearer.
import { readFile } from "node:fs/promises";
import { request } from "node:http";
import { homedir } from "node:os";
import { join } from "node:path";

export const NOT_RUNNING = "Fennlow is not running. Open Fennlow, then try again.";
// A call that reached the editor but got no answer: it may have run, so a blind retry may do it twice.
export const OUTCOME_UNKNOWN =
  "Fennlow stopped answering after it received this call, so it may have run. Check the project before you send it again.";

// The editor reads no JSON that nests arrays and objects deeper than this; nor could this script
// write such a call (it would exhaust its stack), so it is refused here, before anything is sent.
export const MAX_JSON_DEPTH = 256;
export const TOO_DEEP = "This call is nested too deeply: Fennlow reads at most " + MAX_JSON_DEPTH + " levels of arrays and objects.";

/** Whether a value nests arrays and objects deeper than `limit`, counted without recursion. */
export function nestedDeeperThan(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 1]];
  while (stack.length > 0) {
    const [item, depth] = stack.pop()!;
    if (typeof item !== "object" || item === null) continue;
    if (depth > limit) return true;
    for (const child of Array.isArray(item) ? item : Object.values(item)) {
      if (typeof child === "object" && child !== null) stack.push([child, depth + 1]);
    }
  }
  return false;
}

export interface Control {
  port: number;
  token: string;
  pid: number;
}

export function controlFile(env: NodeJS.ProcessEnv = process.env): string {
  const data = env.XDG_DATA_HOME && env.XDG_DATA_HOME.startsWith("/") ? env.XDG_DATA_HOME : join(env.HOME || homedir(), ".local", "share");
  return join(data, "com.tolvdevelopers.fennlow", "control.json");
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    // Another user's process still counts as running.
    return (error as NodeJS.ErrnoException).code === "EPERM";
  }
}

/** The editor's control API, when it runs. */
export async function findControl(file = controlFile()): Promise<Control | null> {
  try {
    const parsed = JSON.parse(await readFile(file, "utf8")) as Partial<Control>;
    const { port, token, pid } = parsed;
    if (typeof port !== "number" || typeof token !== "string" || typeof pid !== "number") return null;
    if (!Number.isInteger(port) || port < 1 || port > 65535 || !alive(pid)) return null;
    return { port, token, pid };
  } catch {
    return null;
  }
}

/**
 * One request; the answer's status and parsed body. A call may wait up to two minutes for the
 * editor. A failure says whether the request had reached the editor (`reached`).
 */
export function send(control: Control, method: "GET" | "POST", path: string, body?: unknown): Promise<{ status: number; body: unknown }> {
  const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  let reached = false;
  return new Promise<{ status: number; body: unknown }>((resolve, reject) => {
    const req = request(
      {
        host: "127.0.0.1",
        port: control.port,
        method,
        path,
        headers: {
          authorization: "Bearer " + control.token,
          ...(payload ? { "content-type": "application/json", "content-length": payload.length } : {}),
        },
        timeout: 130_000,
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          let parsed: unknown = null;
          try {
            parsed = JSON.parse(text);
          } catch {
            parsed = null;
          }
          resolve({ status: res.statusCode ?? 0, body: parsed });
        });
        res.on("error", reject);
      },
    );
    req.on("socket", (socket) => {
      if (!socket.connecting) reached = true;
      else socket.once("connect", () => (reached = true));
    });
    req.on("timeout", () => req.destroy(new Error("Fennlow did not answer in time.")));
    req.on("error", reject);
    req.end(payload);
  }).catch((error: Error) => {
    throw Object.assign(error, { reached });
  });
}

/** Runs one control method: its result, or the editor's refusal as an error text. */
export async function callMethod(
  method: string,
  params: unknown,
  find = findControl,
): Promise<{ ok: true; result: unknown; note?: string } | { ok: false; error: string }> {
  const body = { method, params };
  if (nestedDeeperThan(body, MAX_JSON_DEPTH)) return { ok: false, error: TOO_DEEP };
  const control = await find();
  if (!control) return { ok: false, error: NOT_RUNNING };
  let answer: { status: number; body: unknown };
  try {
    answer = await send(control, "POST", "/v1/call", body);
  } catch (error) {
    return { ok: false, error: (error as { reached?: boolean }).reached ? OUTCOME_UNKNOWN : NOT_RUNNING };
  }
  const reply = (answer.body ?? {}) as { ok?: unknown; result?: unknown; error?: unknown; note?: unknown };
  if (reply.ok === true) return { ok: true, result: reply.result ?? null, ...(typeof reply.note === "string" ? { note: reply.note } : {}) };
  return { ok: false, error: typeof reply.error === "string" ? reply.error : "Fennlow answered " + answer.status + "." };
}

// How the page reaches the native side. The desktop window serves the page
// from our own scheme and takes calls on the command scheme; the headless host
// serves it over http on 127.0.0.1 with a per-run token.

/** Arguments already written as JSON text in UTF-8 (made off the page's thread). */
export class EncodedJson {
  constructor(readonly bytes: Uint8Array | Blob) {}
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer | EncodedJson;
export interface InvokeOptions {
  headers?: Record<string, string>;
  /** Answer a JSON answer as its bytes, unparsed (a failure is still read): for answers too long to parse on the page's thread. */
  raw?: boolean;
}

export interface Transport {
  readonly kind: "desktop" | "headless";
  invoke(command: string, args: InvokeArgs | undefined, options?: InvokeOptions): Promise<unknown>;
  subscribe(event: string, handler: (payload: unknown) => void): () => void;
  /** Resolves once events sent from now on reach the page's subscriptions. */
  connected(): Promise<void>;
  fileUrl(path: string): string;
}

const TOKEN_KEY = "fennlow.session-token";

function isBytes(value: unknown): value is Uint8Array | ArrayBuffer {
  return value instanceof Uint8Array || value instanceof ArrayBuffer;
}

/**
 * A binary answer's bytes, read a piece at a time into one buffer of its announced length: the
 * page's thread takes each piece as it comes, where reading the whole body at its end held the
 * thread for hundreds of milliseconds on a decoded window of sound (12 MB) on a busy computer.
 */
export async function readBytes(response: Response): Promise<ArrayBuffer> {
  const length = Number(response.headers.get("content-length"));
  if (!response.body || !Number.isSafeInteger(length) || length <= 0) return response.arrayBuffer();
  const out = new Uint8Array(length);
  const reader = response.body.getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.length > length) throw "The native side answered more than it announced.";
    out.set(value, at);
    at += value.length;
  }
  if (at !== length) throw "The native side's answer was cut short.";
  return out.buffer;
}

async function readAnswer(response: Response, raw = false): Promise<unknown> {
  const type = response.headers.get("content-type") ?? "";
  const isError = response.headers.get("x-fennlow-ipc") === "error";
  let value: unknown;
  if (type.startsWith("application/octet-stream") || (raw && response.ok && !isError)) value = await readBytes(response);
  else if (type.startsWith("application/json")) value = await response.json();
  else value = await response.text();
  if (!response.ok && !response.headers.has("x-fennlow-ipc")) {
    throw typeof value === "string" && value ? value : `The native side answered ${response.status}.`;
  }
  if (isError) throw value;
  return value;
}

function body(args: InvokeArgs | undefined): { body: BodyInit; type: string } {
  if (args instanceof EncodedJson) return { body: args.bytes as unknown as BodyInit, type: "application/json" };
  if (isBytes(args)) {
    const bytes = args instanceof Uint8Array ? args : new Uint8Array(args);
    return { body: bytes as unknown as BodyInit, type: "application/octet-stream" };
  }
  return { body: JSON.stringify(args ?? {}), type: "application/json" };
}

/** Base64url (no padding) of the UTF-8 bytes of a text. */
export function base64url(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

class HeadlessTransport implements Transport {
  readonly kind = "headless" as const;
  private source: EventSource | null = null;
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  constructor(private readonly token: string) {}

  async invoke(command: string, args: InvokeArgs | undefined, options?: InvokeOptions): Promise<unknown> {
    const { body: payload, type } = body(args);
    const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { ...(options?.headers ?? {}), "content-type": type, authorization: `Bearer ${this.token}` },
      body: payload,
    });
    return readAnswer(response, options?.raw);
  }

  private opened: Promise<void> | null = null;

  private stream(): EventSource {
    if (!this.source) {
      const source = new EventSource(`/events?token=${encodeURIComponent(this.token)}`);
      this.source = source;
      // The host sends an event only to streams already open: one sent before is not seen. A
      // stream that fails settles it too, so nothing waits on it for ever.
      this.opened = new Promise((ok) => {
        if (source.readyState === EventSource.OPEN) ok();
        source.addEventListener("open", () => ok(), { once: true });
        source.addEventListener("error", () => ok(), { once: true });
      });
    }
    return this.source;
  }

  connected(): Promise<void> {
    this.stream();
    return this.opened!;
  }

  subscribe(event: string, handler: (payload: unknown) => void): () => void {
    const source = this.stream();
    let set = this.handlers.get(event);
    if (!set) {
      const fresh = new Set<(payload: unknown) => void>();
      this.handlers.set(event, fresh);
      source.addEventListener(event, (e) => {
        const data = (e as MessageEvent<string>).data;
        let payload: unknown = null;
        try {
          payload = JSON.parse(data);
        } catch {
          return;
        }
        for (const h of [...fresh]) h(payload);
      });
      set = fresh;
    }
    set.add(handler);
    return () => set.delete(handler);
  }

  fileUrl(path: string): string {
    return `/file/${base64url(path)}?token=${encodeURIComponent(this.token)}`;
  }
}

declare global {
  interface Window {
    /** The desktop shell delivers events by calling this. */
    __FENNLOW_EVENT__?: (event: string, payload: unknown) => void;
    /** The desktop shell's address for local files, set before the page's scripts run. */
    __FENNLOW_FILE_BASE__?: string;
  }
}

class DesktopTransport implements Transport {
  readonly kind = "desktop" as const;
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  constructor() {
    window.__FENNLOW_EVENT__ = (event, payload) => {
      for (const h of [...(this.handlers.get(event) ?? [])]) h(payload);
    };
  }

  async invoke(command: string, args: InvokeArgs | undefined, options?: InvokeOptions): Promise<unknown> {
    const { body: made, type } = body(args);
    // WebKitGTK hands the shell no body of a Blob sent to its own scheme: send its bytes.
    const payload = made instanceof Blob ? await made.arrayBuffer() : made;
    const response = await fetch(`fennlow-ipc://localhost/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { ...(options?.headers ?? {}), "content-type": type },
      body: payload,
    });
    return readAnswer(response, options?.raw);
  }

  subscribe(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  connected(): Promise<void> {
    // The shell calls the page directly: events reach it from the start.
    return Promise.resolve();
  }

  fileUrl(path: string): string {
    // The shell's loopback file server when it runs (media elements play only
    // from http there), else its own file scheme.
    const base = window.__FENNLOW_FILE_BASE__;
    return base ? `${base}${base64url(path)}` : `fennlow-asset://localhost/${base64url(path)}`;
  }
}

function takeToken(): string {
  const url = new URL(window.location.href);
  const fromUrl = url.searchParams.get("token");
  if (fromUrl) {
    sessionStorage.setItem(TOKEN_KEY, fromUrl);
    // Keep the token out of the visible address and of history.
    url.searchParams.delete("token");
    window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
    return fromUrl;
  }
  return sessionStorage.getItem(TOKEN_KEY) ?? "";
}

let current: Transport | null = null;

/** The transport for this page, chosen from the page's own origin. */
export function transport(): Transport {
  if (!current) {
    current = window.location.protocol === "fennlow:" ? new DesktopTransport() : new HeadlessTransport(takeToken());
  }
  return current;
}

// Test media made at test time with Debian's ffmpeg, and a small HTTP server for them.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { boxes, u32 } from "../src/mp4/boxes";

export const FFMPEG = process.env.FENNLOW_TEST_FFMPEG ?? "/usr/bin/ffmpeg";
export const FFPROBE = FFMPEG.replace(/ffmpeg$/, "ffprobe");

export function ffmpeg(...args: string[]): void {
  execFileSync(FFMPEG, ["-v", "error", "-y", ...args]);
}

export interface Packet {
  pos: number;
  size: number;
  key: boolean;
  pts: number;
}

/** The video packets as ffprobe reads them, in file order. */
export function probePackets(file: string): Packet[] {
  const out = execFileSync(FFPROBE, ["-v", "error", "-select_streams", "v:0", "-show_packets", "-of", "json", file], {
    maxBuffer: 64 << 20,
  });
  const packets = (JSON.parse(out.toString()) as { packets: Record<string, string>[] }).packets;
  return packets.map((p) => ({ pos: Number(p.pos), size: Number(p.size), key: p.flags.includes("K"), pts: Number(p.pts_time) }));
}

/** The box at a path of types, as [offset of its size field, total size]. */
function locate(b: Uint8Array, types: string[]): [number, number][] {
  const chain: [number, number][] = [];
  let start = 0;
  let end = b.length;
  for (const t of types) {
    const box = boxes(b, start, end).find((x) => x.type === t);
    if (!box) throw new Error("no " + t);
    const header = u32(b, box.start - 8) === 1 ? 16 : 8;
    chain.push([box.start - header, box.end - box.start + header]);
    start = box.start + (t === "stsd" ? 8 : 0);
    end = box.end;
  }
  return chain;
}

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];

/**
 * Replaces the box at the end of the path (inside the moov that follows the media data) by a
 * new box, fixing the sizes of the boxes around it. Chunk offsets stay right because the moov
 * comes last.
 */
export function replaceBox(file: string, types: string[], make: (content: Uint8Array) => { type: string; content: number[] }): void {
  const b = new Uint8Array(readFileSync(file));
  const chain = locate(b, types);
  const [at, size] = chain[chain.length - 1];
  const { type, content } = make(b.subarray(at + 8, at + size));
  const box = [...be32(content.length + 8), ...Array.from(type, (c) => c.charCodeAt(0)), ...content];
  const out = new Uint8Array(b.length - size + box.length);
  out.set(b.subarray(0, at));
  out.set(box, at);
  out.set(b.subarray(at + size), at + box.length);
  const grow = box.length - size;
  for (const [pos, s] of chain.slice(0, -1)) out.set(be32(s + grow), pos);
  writeFileSync(file, out);
}

export function serve(root: string, honourRange: boolean): Promise<{ url: string; server: Server }> {
  // One connection per request: a kept-alive one may be closed by its idle timer while a
  // test runs ffprobe synchronously, and the next fetch on it then fails with a reset.
  const server = createServer((req, res) => {
    res.setHeader("connection", "close");
    let data: Buffer;
    try {
      data = readFileSync(root + decodeURIComponent(req.url!.split("?")[0]));
    } catch {
      res.writeHead(404).end();
      return;
    }
    const m = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? "");
    if (honourRange && m) {
      const a = Number(m[1]);
      const z = Math.min(Number(m[2]), data.length - 1);
      res.writeHead(206, { "content-range": `bytes ${a}-${z}/${data.length}`, "content-length": z - a + 1 });
      res.end(data.subarray(a, z + 1));
    } else {
      res.writeHead(200, { "content-length": data.length });
      res.end(data);
    }
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => ok({ url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server })),
  );
}

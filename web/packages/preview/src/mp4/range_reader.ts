// Byte ranges of one file over HTTP.

export type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

export class RangeReader {
  constructor(
    readonly url: string,
    private readonly fetcher: Fetch = (u, i) => fetch(u, i),
  ) {}

  /** `length` bytes from `offset`; a server that ignores Range still yields the asked bytes. */
  async read(offset: number, length: number): Promise<Uint8Array> {
    const r = await this.fetcher(this.url, { headers: { Range: "bytes=" + offset + "-" + (offset + length - 1) } });
    if (!r.ok) throw new Error("read " + r.status);
    const bytes = new Uint8Array(await r.arrayBuffer());
    if (r.status === 200 && bytes.length > length) return bytes.subarray(offset, offset + length);
    return bytes;
  }

  /** The file's size in bytes. */
  async size(): Promise<number> {
    const r = await this.fetcher(this.url, { headers: { Range: "bytes=0-0" } });
    const range = r.headers.get("content-range");
    const total = range && range.includes("/") ? Number(range.slice(range.lastIndexOf("/") + 1)) : Number(r.headers.get("content-length"));
    await r.body?.cancel().catch(() => undefined);
    if (!(total > 0)) throw new Error("size");
    return total;
  }
}

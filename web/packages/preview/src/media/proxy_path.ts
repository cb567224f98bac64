// Which optimised copy an asset plays. The native side names a copy by its source's content
// hash and by how it was timed ("proxies"/HASH-v2.mp4); a document may still name a copy made
// by an older count, whose time was not its source's media time (the first, HASH.mp4, began
// with copies of the first frame wherever the sound started before the picture). Such a copy
// is never played: the original plays until a copy of this count is made.
import type { Asset } from "@fennlow/engine";

/** The count copies are made by now; the native side's kProxyVersion (media/proxy.h). */
export const PROXY_VERSION = 2;

const COPY_NAME = /(?:^|[\\/])[0-9a-f]{64}(?:-v(\d+))?\.mp4$/i;

/** Whether a path names a copy made by an older count. Paths named otherwise are taken as they are. */
export function isOutdatedCopy(path: string): boolean {
  const m = COPY_NAME.exec(path);
  return !!m && (m[1] === undefined ? 1 : Number(m[1])) < PROXY_VERSION;
}

/** The asset's optimised copy that may be played: its `proxyPath`, unless an older count made it. */
export function currentProxy(asset: Pick<Asset, "proxyPath">): string | undefined {
  const p = asset.proxyPath;
  return p && !isOutdatedCopy(p) ? p : undefined;
}

// TikTok's content posting for uploads, as a fake of our own: the init (direct
// post and inbox), the chunk PUTs to the upload address it hands out (with
// TikTok's chunk rules checked), and the publish status.
// Steps: "init", "chunk", "status".
import { decimal, startUploadFake, UploadStore, type UploadFake } from "./uploads_common";

export interface TikTokFake extends UploadFake {
  /** Status answers "PROCESSING_UPLOAD" this many times per publish id before its final one. */
  pollsBeforeDone: number;
  /** The final status: "PUBLISH_COMPLETE" (with a public id), "SEND_TO_USER_INBOX" or "FAILED". */
  finalStatus: string;
  /** Replaces the next init answers' upload address (hostile answers). */
  uploadUrl?: (publishId: string, base: string) => unknown;
  /** The init bodies received, parsed. */
  inits: Record<string, unknown>[];
}

export async function startTikTokUploads(): Promise<TikTokFake> {
  const store = new UploadStore();
  const polls = new Map<string, number>();
  let next = 1;
  const fake = {} as TikTokFake;
  const init = (base: () => string) => (req: { json: Record<string, unknown> }, reply: (s: number, v?: unknown) => void) => {
    const source = (req.json.source_info ?? {}) as Record<string, number>;
    fake.inits.push(req.json);
    if (source.source !== ("FILE_UPLOAD" as unknown)) return reply(400, { error: { code: "invalid_params", message: "Bad source." } });
    const id = `v_pub_${next++}`;
    store.open(id, source.video_size);
    const url = fake.uploadUrl ? fake.uploadUrl(id, base()) : `${base()}/upload/tiktok/${id}`;
    reply(200, { data: { publish_id: id, upload_url: url }, error: { code: "ok", message: "" } });
  };
  const started = await startUploadFake(
    "tiktok",
    (base) => [
      { step: "init", method: "POST", pattern: /^\/v2\/post\/publish\/video\/init\/$/, handle: init(base) },
      { step: "init", method: "POST", pattern: /^\/v2\/post\/publish\/inbox\/video\/init\/$/, handle: init(base) },
      {
        step: "chunk",
        method: "PUT",
        pattern: /^\/upload\/tiktok\/([^/]+)$/,
        handle: (req, reply) => {
          const id = req.groups[0];
          const m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(String(req.headers["content-range"] ?? ""));
          if (!store.has(id)) return reply(404, { error: { code: "not_found" } });
          if (!m || Number(m[3]) !== store.size(id)) return reply(416, { error: { message: "Bad range." } });
          const start = decimal(m[1]);
          const expected = store.size(id) === 0 ? 0 : Number(m[2]) - start + 1;
          if (req.body.length !== expected || !store.write(id, start, req.body)) {
            return reply(416, { error: { message: "Bad range." } });
          }
          reply(store.complete(id) ? 201 : 206, undefined);
        },
      },
      {
        step: "status",
        method: "POST",
        pattern: /^\/v2\/post\/publish\/status\/fetch\/$/,
        handle: (req, reply) => {
          const id = String(req.json.publish_id ?? "");
          if (!store.has(id)) return reply(400, { error: { code: "invalid_publish_id", message: "No such upload." } });
          const n = polls.get(id) ?? 0;
          polls.set(id, n + 1);
          const done = store.complete(id) && n >= fake.pollsBeforeDone;
          const status = done ? fake.finalStatus : "PROCESSING_UPLOAD";
          const data: Record<string, unknown> = { status };
          if (status === "PUBLISH_COMPLETE") data.publicaly_available_post_id = [7300000000000000000 + Number(id.slice(6))];
          if (status === "FAILED") data.fail_reason = "file_format_check_failed";
          reply(200, { data, error: { code: "ok" } });
        },
      },
    ],
    (base) => ({ FENNLOW_SOCIAL_TIKTOK_API: base, FENNLOW_SOCIAL_TIKTOK_WEB: `${base}/web` }),
    store,
  );
  return Object.assign(fake, started, { pollsBeforeDone: 1, finalStatus: "PUBLISH_COMPLETE", inits: [] });
}

// X's chunked media upload and posts, as a fake of our own: initialize,
// multipart appends of 4 MiB segments in order, finalize, processing status,
// and the post that carries the media.
// Steps: "initialize", "append", "finalize", "status", "post".
import { parseMultipart, startUploadFake, UploadStore, type UploadFake } from "./uploads_common";

const SEGMENT = 4 * 1024 * 1024;

export interface XFake extends UploadFake {
  /** Status answers "in_progress" this many times per media before "succeeded". */
  pollsBeforeDone: number;
  /** Replaces the media id of the next initialize answers (hostile answers). */
  mediaId?: (n: number) => unknown;
  /** The posts made: their text and media ids. */
  posts: { id: string; text: string; media: string[] }[];
}

export async function startXUploads(): Promise<XFake> {
  const store = new UploadStore();
  const polls = new Map<string, number>();
  let next = 1;
  const fake = {} as XFake;
  const started = await startUploadFake(
    "x",
    () => [
      {
        step: "initialize",
        method: "POST",
        pattern: /^\/2\/media\/upload\/initialize$/,
        handle: (req, reply) => {
          const n = next++;
          const id = fake.mediaId ? fake.mediaId(n) : `1880${n}`;
          if (typeof id === "string") store.open(id, Number(req.json.total_bytes));
          reply(200, { data: { id, expires_after_secs: 86400, media_key: `7_${n}` } });
        },
      },
      {
        step: "append",
        method: "POST",
        pattern: /^\/2\/media\/upload\/([^/]+)\/append$/,
        handle: (req, reply) => {
          const id = req.groups[0];
          const parts = parseMultipart(String(req.headers["content-type"] ?? ""), req.body);
          const index = Number(parts.get("segment_index")?.data.toString());
          const media = parts.get("media");
          if (!store.has(id) || !media || !Number.isInteger(index)) return reply(400, { errors: [{ message: "Bad append." }] });
          if (!store.write(id, index * SEGMENT, media.data)) return reply(400, { errors: [{ message: "Bad segment." }] });
          reply(204);
        },
      },
      {
        step: "finalize",
        method: "POST",
        pattern: /^\/2\/media\/upload\/([^/]+)\/finalize$/,
        handle: (req, reply) => {
          const id = req.groups[0];
          if (!store.complete(id)) return reply(400, { errors: [{ message: "The media is incomplete." }] });
          reply(200, { data: { id, processing_info: { state: "pending", check_after_secs: 1 } } });
        },
      },
      {
        step: "status",
        method: "GET",
        pattern: /^\/2\/media\/upload$/,
        handle: (req, reply) => {
          const id = req.url.searchParams.get("media_id") ?? "";
          if (req.url.searchParams.get("command") !== "STATUS" || !store.has(id)) return reply(400, {});
          const n = polls.get(id) ?? 0;
          polls.set(id, n + 1);
          const state = n >= fake.pollsBeforeDone ? "succeeded" : "in_progress";
          reply(200, { data: { id, processing_info: { state, check_after_secs: 1 } } });
        },
      },
      {
        step: "post",
        method: "POST",
        pattern: /^\/2\/tweets$/,
        handle: (req, reply) => {
          const media = ((req.json.media ?? {}) as { media_ids?: string[] }).media_ids ?? [];
          if (media.length !== 1 || !store.complete(media[0])) return reply(400, { errors: [{ message: "Unknown media." }] });
          const id = `19${fake.posts.length + 1}`;
          fake.posts.push({ id, text: String(req.json.text ?? ""), media });
          reply(201, { data: { id, text: req.json.text } });
        },
      },
    ],
    (base) => ({ FENNLOW_SOCIAL_X_API: base, FENNLOW_SOCIAL_X_WEB: `${base}/web` }),
    store,
  );
  return Object.assign(fake, started, { pollsBeforeDone: 1, posts: [] });
}

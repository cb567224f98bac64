// Facebook's two video uploads to a Page, as a fake of our own.
// Page videos on the video base: start, multipart transfers of the ranges the
// fake names, finish. Reels on the Graph base: start, the resumable upload
// host (offset and file_size headers), finish, and the video's status.
// Steps: "video-start", "video-transfer", "video-finish", "reel-start",
// "reel-upload", "reel-finish", "reel-status".
import { decimal, resumableUpload, parseMultipart, startUploadFake, UploadStore, type UploadFake } from "./uploads_common";

export interface FacebookFake extends UploadFake {
  /** The size of the ranges the Page video upload names. */
  range: number;
  /** Replaces the range of the next transfer answers (hostile answers). */
  nextRange?: (start: number, end: number, size: number) => { start_offset: unknown; end_offset: unknown };
  /** Replaces the next Reel start answers (hostile answers). */
  reelStart?: (n: number, base: string) => Record<string, unknown>;
  /** Status answers "processing" this many times per Reel before "ready". */
  pollsBeforeDone: number;
  /** The finishes received: the form of each. */
  finishes: Record<string, string>[];
}

export async function startFacebookUploads(): Promise<FacebookFake> {
  const store = new UploadStore();
  const sessions = new Map<string, string>(); // session id -> video id
  const polls = new Map<string, number>();
  let next = 1;
  const fake = {} as FacebookFake;
  const range = (start: number, size: number) => {
    const end = Math.min(size, start + fake.range);
    return fake.nextRange ? fake.nextRange(start, end, size) : { start_offset: String(start), end_offset: String(end) };
  };
  const started = await startUploadFake(
    "facebook",
    (base) => [
      {
        step: (req) =>
          String(req.headers["content-type"] ?? "").startsWith("multipart/form-data")
            ? "video-transfer"
            : req.form.get("upload_phase") === "finish"
              ? "video-finish"
              : "video-start",
        method: "POST",
        pattern: /^\/video\/v23\.0\/([^/]+)\/videos$/,
        handle: async (req, reply) => {
          const type = String(req.headers["content-type"] ?? "");
          if (type.startsWith("multipart/form-data")) {
            // A transfer: same address, multipart body.
            const parts = parseMultipart(type, req.body);
            const text = (name: string) => parts.get(name)?.data.toString() ?? "";
            const video = sessions.get(text("upload_session_id"));
            const chunk = parts.get("video_file_chunk");
            const start = decimal(text("start_offset"));
            if (text("upload_phase") !== "transfer" || !video || !chunk || Number.isNaN(start)) {
              return reply(400, { error: { message: "Bad transfer." } });
            }
            if (!store.write(video, start, chunk.data)) return reply(400, { error: { message: "Bad range." } });
            return reply(200, range(start + chunk.data.length, store.size(video)));
          }
          const phase = req.form.get("upload_phase");
          if (phase === "start") {
            const size = decimal(req.form.get("file_size"));
            if (Number.isNaN(size)) return reply(400, { error: { message: "No size." } });
            const video = `10${next++}`;
            const session = `s-${video}`;
            store.open(video, size);
            sessions.set(session, video);
            return reply(200, { upload_session_id: session, video_id: video, ...range(0, size) });
          }
          if (phase === "finish") {
            const video = sessions.get(req.form.get("upload_session_id") ?? "");
            if (!video || !store.complete(video)) return reply(400, { error: { message: "The upload isn't complete." } });
            fake.finishes.push(Object.fromEntries(req.form));
            return reply(200, { success: true });
          }
          reply(400, { error: { message: "Unknown phase." } });
        },
      },
      {
        step: (req) => (req.form.get("upload_phase") === "finish" ? "reel-finish" : "reel-start"),
        method: "POST",
        pattern: /^\/v23\.0\/([^/]+)\/video_reels$/,
        handle: (req, reply) => {
          const phase = req.form.get("upload_phase");
          if (phase === "start") {
            const n = next++;
            const given = fake.reelStart?.(n, base());
            const id = given ? given.video_id : `20${n}`;
            if (typeof id === "string") store.open(id, -1);
            return reply(200, given ?? { video_id: id, upload_url: `${base()}/video-upload/v23.0/${id}` });
          }
          if (phase === "finish") {
            const id = req.form.get("video_id") ?? "";
            if (!store.complete(id)) return reply(400, { error: { message: "The upload isn't complete." } });
            fake.finishes.push(Object.fromEntries(req.form));
            return reply(200, { success: true });
          }
          reply(400, { error: { message: "Unknown phase." } });
        },
      },
      {
        step: "reel-upload",
        method: "POST",
        pattern: /^\/video-upload\/v23\.0\/([^/]+)$/,
        handle: resumableUpload(store),
      },
      {
        step: "reel-status",
        method: "GET",
        pattern: /^\/v23\.0\/([^/]+)$/,
        handle: (req, reply) => {
          const id = req.groups[0];
          if (!store.has(id)) return reply(404, { error: { message: "No such video." } });
          const n = polls.get(id) ?? 0;
          const finished = fake.finishes.some((f) => f.video_id === id);
          if (finished) polls.set(id, n + 1);
          const video_status = finished && n >= fake.pollsBeforeDone ? "ready" : "processing";
          reply(200, { status: { video_status, uploading_phase: { bytes_transferred: Math.max(0, store.received(id)) } }, id });
        },
      },
    ],
    (base) => ({
      FENNLOW_SOCIAL_FACEBOOK_GRAPH: `${base}/v23.0`,
      FENNLOW_SOCIAL_FACEBOOK_VIDEO: `${base}/video/v23.0`,
      FENNLOW_SOCIAL_FACEBOOK_WEB: base,
      FENNLOW_SOCIAL_FACEBOOK_UPLOAD: base,
    }),
    store,
  );
  return Object.assign(fake, started, { range: 4 * 1024 * 1024, pollsBeforeDone: 1, finishes: [] });
}

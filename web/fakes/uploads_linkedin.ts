// LinkedIn's video upload and posts, as a fake of our own: the initialisation
// that dictates the parts, the part PUTs that each answer an ETag, the
// finalisation that must name every ETag in order, the video's status and
// the post (its id in "x-restli-id").
// Steps: "initialize", "part", "finalize", "status", "post".
import { startUploadFake, UploadStore, type UploadFake } from "./uploads_common";

export interface LinkedInFake extends UploadFake {
  /** The size of the parts the initialisation names. */
  partSize: number;
  /** Replaces the next initialisations' instructions (hostile answers). */
  instructions?: (size: number, base: string, video: string) => unknown[];
  /** Status answers "PROCESSING" this many times per video before "AVAILABLE". */
  pollsBeforeDone: number;
  posts: { id: string; body: Record<string, unknown> }[];
}

export async function startLinkedInUploads(): Promise<LinkedInFake> {
  const store = new UploadStore();
  const videos = new Map<string, { parts: [number, number][]; etags: string[]; finalized: boolean }>();
  const polls = new Map<string, number>();
  let next = 1;
  const fake = {} as LinkedInFake;
  const started = await startUploadFake(
    "linkedin",
    (base) => [
      {
        step: (req) => (req.url.searchParams.get("action") === "finalizeUpload" ? "finalize" : "initialize"),
        method: "POST",
        pattern: /^\/rest\/videos$/,
        handle: (req, reply) => {
          if (req.headers["linkedin-version"] !== "202509") return reply(426, { message: "Version header missing." });
          if (req.url.searchParams.get("action") === "initializeUpload") {
            const r = (req.json.initializeUploadRequest ?? {}) as Record<string, unknown>;
            const size = Number(r.fileSizeBytes);
            const video = `urn:li:video:D4E${next++}`;
            store.open(video, size);
            const parts: [number, number][] = [];
            for (let at = 0; at < size; at += fake.partSize) parts.push([at, Math.min(size, at + fake.partSize) - 1]);
            videos.set(video, { parts, etags: parts.map((_, i) => `"etag-${video.slice(13)}-${i}"`), finalized: false });
            const uploadInstructions = fake.instructions
              ? fake.instructions(size, base(), video)
              : parts.map(([first, last], i) => ({
                  uploadUrl: `${base()}/li-upload/${encodeURIComponent(video)}/${i}`,
                  firstByte: first,
                  lastByte: last,
                }));
            return reply(200, { value: { video, uploadToken: "", uploadInstructions, uploadUrlsExpireAt: Date.now() + 86400000 } });
          }
          const r = (req.json.finalizeUploadRequest ?? {}) as Record<string, unknown>;
          const v = videos.get(String(r.video));
          const ids = r.uploadedPartIds as unknown[];
          if (!v || !store.complete(String(r.video)) || JSON.stringify(ids) !== JSON.stringify(v.etags)) {
            return reply(400, { message: "The parts don't match." });
          }
          v.finalized = true;
          reply(200, undefined);
        },
      },
      {
        step: "part",
        method: "PUT",
        pattern: /^\/li-upload\/([^/]+)\/(\d+)$/,
        handle: (req, reply) => {
          const video = decodeURIComponent(req.groups[0]);
          const v = videos.get(video);
          const i = Number(req.groups[1]);
          if (!v || !v.parts[i]) return reply(404, { message: "No such upload." });
          const [first, last] = v.parts[i];
          if (req.body.length !== last - first + 1 || !store.write(video, first, req.body)) {
            return reply(400, { message: "Wrong part size." });
          }
          reply(201, undefined, { etag: v.etags[i] });
        },
      },
      {
        step: "status",
        method: "GET",
        pattern: /^\/rest\/videos\/([^/]+)$/,
        handle: (req, reply) => {
          const video = decodeURIComponent(req.groups[0]);
          const v = videos.get(video);
          if (!v) return reply(404, { message: "No such video." });
          const n = polls.get(video) ?? 0;
          polls.set(video, n + 1);
          reply(200, { id: video, status: v.finalized && n >= fake.pollsBeforeDone ? "AVAILABLE" : "PROCESSING" });
        },
      },
      {
        step: "post",
        method: "POST",
        pattern: /^\/rest\/posts$/,
        handle: (req, reply) => {
          const media = ((req.json.content ?? {}) as { media?: { id?: string } }).media?.id ?? "";
          if (!videos.get(media)?.finalized) return reply(400, { message: "Unknown video." });
          const id = `urn:li:share:70${fake.posts.length + 1}`;
          fake.posts.push({ id, body: req.json });
          reply(201, undefined, { "x-restli-id": id });
        },
      },
    ],
    (base) => ({ FENNLOW_SOCIAL_LINKEDIN_API: base, FENNLOW_SOCIAL_LINKEDIN_WEB: base }),
    store,
  );
  return Object.assign(fake, started, { partSize: 4 * 1024 * 1024, pollsBeforeDone: 1, posts: [] });
}

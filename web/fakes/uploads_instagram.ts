// Instagram's Reels publishing, as a fake of our own: the resumable media
// container, the container's upload address on the upload host (offset and
// file_size headers), the container status, media_publish and the permalink.
// Steps: "container", "upload", "status" (also the permalink read), "publish".
import { resumableUpload, startUploadFake, UploadStore, type UploadFake } from "./uploads_common";

export interface InstagramFake extends UploadFake {
  /** Status answers "IN_PROGRESS" this many times per container before "FINISHED". */
  pollsBeforeDone: number;
  /** Replaces the next container answers (hostile answers): their id and "uri". */
  container?: (n: number, base: string) => { id: unknown; uri?: unknown };
  /** The containers published, in order, and the forms that made them. */
  published: string[];
  containers: Record<string, string>[];
}

export async function startInstagramUploads(): Promise<InstagramFake> {
  const store = new UploadStore();
  const polls = new Map<string, number>();
  const media = new Map<string, string>();
  let next = 1;
  const fake = {} as InstagramFake;
  const started = await startUploadFake(
    "instagram",
    (base) => [
      {
        step: "container",
        method: "POST",
        pattern: /^\/v23\.0\/([^/]+)\/media$/,
        handle: (req, reply) => {
          fake.containers.push(Object.fromEntries(req.form));
          if (req.form.get("media_type") !== "REELS" || req.form.get("upload_type") !== "resumable") {
            return reply(400, { error: { message: "Only resumable reels here." } });
          }
          const n = next++;
          const given = fake.container?.(n, base());
          const id = given ? given.id : `1790${n}`;
          if (typeof id === "string") store.open(id, -1);
          reply(
            200,
            given ? { id, ...(given.uri === undefined ? {} : { uri: given.uri }) } : { id, uri: `${base()}/ig-api-upload/v23.0/${id}` },
          );
        },
      },
      {
        step: "upload",
        method: "POST",
        pattern: /^\/ig-api-upload\/v23\.0\/([^/]+)$/,
        handle: resumableUpload(store),
      },
      {
        step: "publish",
        method: "POST",
        pattern: /^\/v23\.0\/([^/]+)\/media_publish$/,
        handle: (req, reply) => {
          const container = req.form.get("creation_id") ?? "";
          if (!store.complete(container)) return reply(400, { error: { message: "The container isn't ready." } });
          fake.published.push(container);
          const id = `1800${fake.published.length}`;
          media.set(id, container);
          reply(200, { id });
        },
      },
      {
        step: "status",
        method: "GET",
        pattern: /^\/v23\.0\/([^/]+)$/,
        handle: (req, reply) => {
          const id = req.groups[0];
          if (media.has(id)) return reply(200, { permalink: `${base()}/reel/${id}/`, id });
          if (!store.has(id)) return reply(404, { error: { message: "No such container." } });
          const n = polls.get(id) ?? 0;
          polls.set(id, n + 1);
          const done = store.complete(id) && n >= fake.pollsBeforeDone;
          reply(200, { status_code: done ? "FINISHED" : "IN_PROGRESS", status: done ? "Finished" : "In progress", id });
        },
      },
    ],
    (base) => ({
      FENNLOW_SOCIAL_INSTAGRAM_GRAPH: `${base}/v23.0`,
      FENNLOW_SOCIAL_INSTAGRAM_WEB: base,
      FENNLOW_SOCIAL_FACEBOOK_UPLOAD: base,
    }),
    store,
  );
  return Object.assign(fake, started, { pollsBeforeDone: 1, published: [], containers: [] });
}

// A job per network through the headless host: the video is published to
// one account on each of TikTok, Instagram, Facebook, X and LinkedIn, and
// each network's fake ends up holding the whole file.
import { createHash, randomBytes } from "node:crypto";
import { realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { parseMultipart, Pieces, UploadStore, type UploadFake } from "../fakes/uploads_common";
import { startHost, type Host } from "./host";
import { networkAccounts as accounts, startNetworkFakes, uploadEnv, uploadHome } from "./upload_fakes";

let fakes: UploadFake[] = [];
let host: Host;
const video = randomBytes(9 * 1024 * 1024 + 17);
const sha = createHash("sha256").update(video).digest("hex");
let file = "";

beforeAll(async () => {
  fakes = await startNetworkFakes();
  const home = uploadHome(accounts);
  file = join(realpathSync(home), "Videos", "clip.mp4");
  writeFileSync(file, video);
  host = await startHost({ home, env: uploadEnv(fakes, accounts) });
});

afterAll(async () => {
  await host?.stop();
  rmSync(host?.home ?? "", { recursive: true, force: true });
  await Promise.all(fakes.map((f) => f.close()));
});

test("every network's fake receives the whole video through the host", async () => {
  const targets = accounts.map((a) => ({
    account: a.key,
    request: {
      caption: "Launch day #launch",
      title: "Launch",
      privacy: a.platform === "tiktok" ? "PUBLIC_TO_EVERYONE" : a.platform === "linkedin" ? "PUBLIC" : "",
    },
  }));
  // The file is the user's pick, as the page's publish sheet has it.
  await host.test("dialogs", { answers: [[file]] });
  expect((await host.call("pick_media", {})).value).toEqual([file]);
  const made = await host.call("social_publish", { file, targets });
  expect(made.ok, JSON.stringify(made.value)).toBe(true);
  await expect
    .poll(
      async () => {
        const list = (await host.call("social_uploads")).value as { platform: string; state: string; error: string | null }[];
        return list.map((j) => `${j.platform}:${j.state}${j.error ? `:${j.error}` : ""}`).sort();
      },
      { timeout: 120_000, interval: 500 },
    )
    .toEqual(["facebook:done", "instagram:done", "linkedin:done", "tiktok:done", "x:done"]);
  for (const f of fakes) {
    const stored = f.stored();
    expect(
      stored.map((s) => s.sha256),
      f.network,
    ).toEqual([sha]);
  }
  const publishing: [UploadFake, string][] = [
    [fakes[1], "publish"],
    [fakes[2], "video-finish"],
    [fakes[3], "post"],
    [fakes[4], "post"],
  ];
  for (const [f, step] of publishing) expect(f.count(step), f.network).toBe(1);
});

// The fakes keep no copy of what arrives, only its digest in file order; the
// digest must still catch every way the bytes can go wrong.
test.each([
  {
    name: "in order, each piece in many buffers",
    writes: [
      [0, 0, 4000],
      [4000, 4000, 10000],
    ],
    whole: true,
  },
  {
    name: "the later piece first",
    writes: [
      [6000, 6000, 10000],
      [3000, 3000, 6000],
      [0, 0, 3000],
    ],
    whole: true,
  },
  {
    name: "a piece sent again with the same bytes",
    writes: [
      [0, 0, 5000],
      [0, 0, 5000],
      [5000, 5000, 10000],
      [5000, 5000, 10000],
    ],
    whole: true,
  },
  {
    name: "a piece sent again with other bytes",
    writes: [
      [0, 0, 5000],
      [0, 1, 5001],
      [5000, 5000, 10000],
    ],
    whole: false,
  },
  {
    name: "a piece waiting ahead sent again with other bytes",
    writes: [
      [5000, 5000, 10000],
      [5000, 4999, 9999],
      [0, 0, 5000],
    ],
    whole: false,
  },
  {
    name: "pieces that overlap in part",
    writes: [
      [0, 0, 6000],
      [5000, 5000, 10000],
    ],
    whole: false,
  },
  {
    name: "a piece at the wrong place",
    writes: [
      [0, 5000, 10000],
      [5000, 0, 5000],
    ],
    whole: false,
  },
  {
    name: "a gap",
    writes: [
      [0, 0, 4000],
      [5000, 5000, 10000],
    ],
    whole: false,
  },
])("the upload store's digest: $name", ({ writes, whole }) => {
  const source = randomBytes(10000);
  const store = new UploadStore();
  store.open("u", source.length);
  // Pieces as a socket gives them: uneven buffers.
  const pieces = (b: Buffer) => new Pieces(Array.from({ length: Math.ceil(b.length / 777) }, (_, i) => b.subarray(i * 777, (i + 1) * 777)));
  for (const [at, from, to] of writes) expect(store.write("u", at, pieces(source.subarray(from, to)))).toBe(true);
  expect(store.write("u", 9000, pieces(source.subarray(0, 2000))), "past the end").toBe(false);
  const [stored] = store.list();
  expect(stored.sha256 === createHash("sha256").update(source).digest("hex")).toBe(whole);
});

test("a multipart body is parted also where its delimiters fall across the socket's buffers", () => {
  const file = randomBytes(5000);
  const body = Buffer.concat([
    Buffer.from('--b1\r\ncontent-disposition: form-data; name="segment_index"\r\n\r\n7\r\n'),
    Buffer.from('--b1\r\ncontent-disposition: form-data; name="media"; filename="v.mp4"\r\ncontent-type: application/octet-stream\r\n\r\n'),
    file,
    Buffer.from("\r\n--b1--\r\n"),
  ]);
  for (const size of [1, 3, 64, body.length]) {
    const parts = parseMultipart(
      "multipart/form-data; boundary=b1",
      new Pieces(Array.from({ length: Math.ceil(body.length / size) }, (_, i) => body.subarray(i * size, (i + 1) * size))),
    );
    expect(parts.get("segment_index")?.data.toString(), `pieces of ${size}`).toBe("7");
    expect(parts.get("media")?.filename).toBe("v.mp4");
    expect(parts.get("media")?.data.buffer().equals(file), `pieces of ${size}`).toBe(true);
  }
});

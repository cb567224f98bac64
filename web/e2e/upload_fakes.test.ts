// The network fakes must outlive anything a client does: a pause cuts a
// request halfway through its body, and the fake goes on answering the next.
import { connect } from "node:net";
import { afterAll, beforeAll, expect, test } from "vitest";
import { startYoutubeUploads, type YoutubeUploads } from "../fakes/uploads_youtube";
import type { UploadFake } from "../fakes/uploads_common";
import { startNetworkFakes } from "./upload_fakes";

let fakes: UploadFake[] = [];
let youtube: YoutubeUploads;

beforeAll(async () => {
  fakes = await startNetworkFakes();
  youtube = await startYoutubeUploads();
});

afterAll(async () => {
  await Promise.all([...fakes.map((f) => f.close()), youtube?.close()]);
});

/** Sends the head and a first piece of a larger body, then drops the connection. */
function cutMidBody(base: string, method: string, path: string): Promise<void> {
  const { hostname, port } = new URL(base);
  return new Promise((done, fail) => {
    const socket = connect(Number(port), hostname, () => {
      socket.write(
        `${method} ${path} HTTP/1.1\r\nhost: ${hostname}:${port}\r\ncontent-type: application/octet-stream\r\ncontent-length: 1000000\r\n\r\n`,
      );
      socket.write(Buffer.alloc(64 * 1024, 7), () => socket.resetAndDestroy());
    });
    socket.on("close", () => done());
    socket.on("error", fail);
  });
}

test("a request cut halfway through its body leaves every fake answering", async () => {
  const cuts = [
    ...fakes.map((f) => ({ name: f.network, base: f.url, method: "PUT", path: "/upload/anything" })),
    { name: "youtube", base: youtube.url, method: "POST", path: "/upload/youtube/v3/videos" },
  ];
  for (const c of cuts) {
    for (let i = 0; i < 3; ++i) await cutMidBody(c.base, c.method, c.path);
    // The fake still answers, and a whole request after the cuts is served as usual.
    const answer = await fetch(`${c.base}/no/such/path`, { method: "POST", body: "{}" });
    expect(answer.status, c.name).toBe(404);
  }
});

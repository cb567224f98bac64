// Import of a folder of files through the headless host, as the page does it:
// listen on the host's event stream, call import_media, and time the first
// "media-probed" event and the answer; then wait for the batch's posters so
// that the next run starts on a quiet machine.
// Usage: node bench/import_events.mjs URL TOKEN FOLDER RUNS
// Prints one line per run: first-event milliseconds, answer milliseconds.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

const [url, token, folder, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 5);
const paths = readdirSync(folder)
  .filter((name) => name.endsWith(".mp4"))
  .map((name) => join(folder, name));

// Reads the event stream until `done(text)` holds; answers the text read so far.
async function readUntil(reader, state, done) {
  const decoder = new TextDecoder();
  while (!done(state.text)) {
    const { value, done: ended } = await reader.read();
    if (ended) throw new Error("the event stream ended");
    state.text += decoder.decode(value, { stream: true });
  }
}

const count = (text, name) => text.split(`event: ${name}\n`).length - 1;

for (let run = 0; run < runs; run++) {
  const events = await fetch(`${url}/events?token=${token}`);
  const reader = events.body.getReader();
  const state = { text: "" };
  await readUntil(reader, state, (t) => t.includes(": connected"));

  const start = performance.now();
  const answer = fetch(`${url}/ipc/import_media`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ batch: `bench-${run}`, paths }),
  }).then(async (r) => {
    const body = await r.json();
    if (r.headers.get("x-fennlow-ipc") !== "ok" || body.length !== paths.length || !body.every((x) => x.ok)) {
      throw new Error(`import_media failed: ${JSON.stringify(body).slice(0, 200)}`);
    }
    return performance.now();
  });
  await readUntil(reader, state, (t) => t.includes("event: media-probed\n"));
  const first = performance.now() - start;
  const answered = (await answer) - start;
  await readUntil(reader, state, (t) => count(t, "media-poster") >= paths.length);
  await reader.cancel();
  console.log(`${first.toFixed(1)} ${answered.toFixed(1)}`);
}

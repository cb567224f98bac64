// One thread of the flood: `connections` clients on loopback, each opening a connection, sending
// a request without a token, reading the answer to its end and starting again until `seconds`
// have passed. Reports how many answers were 401, how many were something else and how many
// connections ended without an answer.
import { connect } from "node:net";
import { parentPort, workerData } from "node:worker_threads";

const { port, connections, seconds } = workerData;
const request = Buffer.from(`GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
const counts = { unauthorized: 0, other: 0, failed: 0 };
const start = performance.now();
const end = start + seconds * 1000;

function client() {
  return new Promise((done) => {
    const next = () => {
      if (performance.now() >= end) return done();
      let head = "";
      let settled = false;
      const finish = () => {
        if (settled) return;
        settled = true;
        if (head.length === 0) counts.failed++;
        else if (head.startsWith("HTTP/1.1 401 ")) counts.unauthorized++;
        else counts.other++;
        setImmediate(next);
      };
      const socket = connect({ port, host: "127.0.0.1", noDelay: true }, () => socket.write(request));
      socket.on("data", (chunk) => {
        if (head.length < 16) head += chunk.toString("latin1", 0, 16);
      });
      socket.on("error", () => socket.destroy());
      socket.on("close", finish);
    };
    next();
  });
}

await Promise.all(Array.from({ length: connections }, client));
parentPort.postMessage({ ...counts, seconds: (performance.now() - start) / 1000 });

// The reference server when nginx is missing: `workers` processes (node:cluster, each accepting
// on the shared socket itself) that answer every connection with a fixed 401 as soon as the
// request's head has arrived, then close it. Usage: node stand_in_401.mjs PORT WORKERS
import cluster from "node:cluster";
import { createServer } from "node:net";

const [port, workers] = process.argv.slice(2).map(Number);
const body = '{"error":"Not allowed.","ok":false}';
const answer = Buffer.from(
  `HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: ${body.length}\r\n\r\n${body}`,
);

cluster.schedulingPolicy = cluster.SCHED_NONE;
if (cluster.isPrimary) {
  for (let i = 0; i < workers; i++) cluster.fork();
  process.on("SIGTERM", () => {
    for (const w of Object.values(cluster.workers)) w.kill();
    process.exit(0);
  });
} else {
  createServer((socket) => {
    let seen = "";
    socket.on("data", (chunk) => {
      seen += chunk.toString("latin1");
      if (seen.includes("\r\n\r\n")) socket.end(answer);
    });
    socket.on("error", () => socket.destroy());
  }).listen(port, "127.0.0.1");
}

#!/usr/bin/env node
// Fennlow's own services: the identity provider "Tessarin" (OpenID Connect), the account
// service, the Drive and the relay for web assistants, on one address on the loopback
// interface, with their state on disk.
//
// Start:  node web/packages/services/dist/main.js [--state DIR] [--port N] [--listen ADDRESS]
//   --state   FENNLOW_SERVICES_STATE    state folder; default $XDG_DATA_HOME/fennlow-services
//                                       (~/.local/share/fennlow-services)
//   --port    FENNLOW_SERVICES_PORT     0 (default): the last run's port when free, else any
//   --listen  FENNLOW_SERVICES_LISTEN   a loopback address; default 127.0.0.1
//   FENNLOW_SERVICES_ACCESS_TTL         identity access token lifetime, seconds (3600)
//   FENNLOW_SERVICES_ACCOUNT_TTL        account service access token lifetime, seconds (3600)
//   FENNLOW_SERVICES_DRIVE_MAX_FILE     largest Drive file, bytes (2 GiB)
//   FENNLOW_SERVICES_DRIVE_QUOTA        Drive space per user, bytes (50 GiB)
//
// Ready: one line on standard output, {"url":"http://127.0.0.1:PORT"}; the address is written to
// "address.json" in the state folder as soon as the port is taken. Point the program at it with FENNLOW_IDENTITY_URL and
// FENNLOW_SITE_URL. When another instance already serves the state folder, the line names that
// instance (once it has proved itself there) and the program exits 0. SIGTERM or SIGINT stops it
// cleanly. The log goes to standard error.
import { homedir } from "node:os";
import { join, resolve } from "node:path";
import { provesItself } from "./instance.js";
import { log } from "./log.js";
import { AlreadyRunning, DEFAULTS, readAddress, startServices, type ServicesOptions } from "./server.js";

// Standard output carries only the ready line: the libraries' notices go to the log.
console.log = console.info = (...parts: unknown[]) => console.error(...parts);

const USAGE = "usage: fennlow-services [--state DIR] [--port N] [--listen ADDRESS]";

function fail(message: string): never {
  process.stderr.write(`fennlow-services: ${message}\n${USAGE}\n`);
  process.exit(2);
}

function integer(name: string, text: string | undefined, fallback: number, min: number): number {
  if (text === undefined || text === "") return fallback;
  const n = Number(text);
  if (!Number.isSafeInteger(n) || n < min) fail(`${name} must be a whole number of at least ${min}, not "${text}"`);
  return n;
}

function parseArguments(argv: string[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]!;
    if (arg === "--help" || arg === "-h") {
      process.stdout.write(`${USAGE}\n`);
      process.exit(0);
    }
    const match = /^--(state|port|listen)(?:=(.*))?$/.exec(arg);
    if (!match) fail(`unknown argument "${arg}"`);
    const value = match[2] ?? argv[++i];
    if (value === undefined) fail(`${arg} needs a value`);
    out[match[1]!] = value;
  }
  return out;
}

function defaultStateDir(): string {
  const data = process.env.XDG_DATA_HOME;
  return join(data && data.startsWith("/") ? data : join(homedir(), ".local", "share"), "fennlow-services");
}

/** The address of the instance that holds the state folder, once it proves itself there (it may be starting). */
async function runningInstance(stateDir: string): Promise<string | undefined> {
  const end = Date.now() + 15_000;
  while (Date.now() < end) {
    const url = await readAddress(stateDir);
    if (url !== undefined && (await provesItself(url, stateDir))) return url;
    await new Promise((ok) => setTimeout(ok, 200));
  }
  return undefined;
}

async function main(): Promise<void> {
  const args = parseArguments(process.argv.slice(2));
  const env = process.env;
  const options: ServicesOptions = {
    stateDir: resolve(args.state ?? env.FENNLOW_SERVICES_STATE ?? defaultStateDir()),
    port: integer("the port", args.port ?? env.FENNLOW_SERVICES_PORT, DEFAULTS.port, 0),
    listen: args.listen ?? env.FENNLOW_SERVICES_LISTEN ?? DEFAULTS.listen,
    accessTtl: integer("FENNLOW_SERVICES_ACCESS_TTL", env.FENNLOW_SERVICES_ACCESS_TTL, DEFAULTS.accessTtl, 5),
    accountTtl: integer("FENNLOW_SERVICES_ACCOUNT_TTL", env.FENNLOW_SERVICES_ACCOUNT_TTL, DEFAULTS.accountTtl, 5),
    maxFile: integer("FENNLOW_SERVICES_DRIVE_MAX_FILE", env.FENNLOW_SERVICES_DRIVE_MAX_FILE, DEFAULTS.maxFile, 1),
    quota: integer("FENNLOW_SERVICES_DRIVE_QUOTA", env.FENNLOW_SERVICES_DRIVE_QUOTA, DEFAULTS.quota, 1),
  };
  if (options.port > 65535) fail("the port must be at most 65535");

  let services;
  try {
    services = await startServices(options);
  } catch (error) {
    if (error instanceof AlreadyRunning) {
      const url = await runningInstance(options.stateDir);
      if (url === undefined) {
        log(`another instance holds ${options.stateDir} but does not answer`);
        process.exit(1);
      }
      log(`another instance already serves ${options.stateDir} at ${url}`);
      process.stdout.write(`${JSON.stringify({ url })}\n`);
      return;
    }
    log((error as Error).message);
    process.exit(1);
  }
  process.stdout.write(`${JSON.stringify({ url: services.url })}\n`);
  log(`serving ${options.stateDir} at ${services.url}`);

  const stop = (signal: string) => {
    log(`stopping (${signal})`);
    services
      .close()
      .then(() => process.exit(0))
      .catch((error: Error) => {
        log(`could not stop cleanly: ${error.message}`);
        process.exit(1);
      });
  };
  process.once("SIGTERM", () => stop("SIGTERM"));
  process.once("SIGINT", () => stop("SIGINT"));
}

process.on("unhandledRejection", (reason) => log(`unexpected failure: ${(reason as Error)?.message ?? String(reason)}`));

void main();

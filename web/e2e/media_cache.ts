// Media made by ffmpeg once and copied wherever a page test asks for it. Many test files make the
// same clips; encoding them again in each file (and twice in some) cost most of their setup on a
// small machine. Each result is kept in a temporary folder shared by every test process under a
// name derived from the program and its arguments, and appears there only whole (written under a
// name of its own, then renamed), so files running side by side never read half a file: at worst
// both make it and one rename wins.
import { execFile, execFileSync } from "node:child_process";
import { randomUUID, createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, rmSync, renameSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, extname, isAbsolute, join } from "node:path";
import { promisify } from "node:util";

const CACHE = join(tmpdir(), `fennlow-e2e-media-${process.getuid?.() ?? "user"}`);

/** The program as run (found along PATH), with its size and time: another ffmpeg makes other files. */
function programIdentity(program: string): string {
  const candidates =
    isAbsolute(program) || program.includes("/")
      ? [program]
      : (process.env.PATH ?? "")
          .split(delimiter)
          .filter((d) => d !== "")
          .map((d) => join(d, program));
  for (const c of candidates) {
    try {
      const s = statSync(c);
      if (s.isFile()) return `${c}:${s.size}:${s.mtimeMs}`;
    } catch {
      // Not in this folder.
    }
  }
  return program;
}

/** Where the shared copy of `program ...args` with an output of this extension is kept. */
function keptCopy(path: string, args: string[], program: string): { kept: string; working: string } {
  const ext = extname(path);
  const key = createHash("sha256")
    .update(JSON.stringify([programIdentity(program), args, ext]))
    .digest("hex")
    .slice(0, 32);
  mkdirSync(dirname(path), { recursive: true });
  mkdirSync(CACHE, { recursive: true });
  // The extension stays last: ffmpeg picks the format from it.
  return { kept: join(CACHE, key + ext), working: join(CACHE, `${key}.${process.pid}.${randomUUID()}${ext}`) };
}

/**
 * Makes `path` as `program ...args path` would (the output's format follows its extension), from the
 * shared copy when one exists. The file at `path` is a copy of its own, which a test may change.
 */
export function ffmpegFile(path: string, args: string[], program: string): string {
  const { kept, working } = keptCopy(path, args, program);
  if (!existsSync(kept)) {
    try {
      execFileSync(program, [...args, working]);
      renameSync(working, kept);
    } finally {
      rmSync(working, { force: true });
    }
  }
  copyFileSync(kept, path);
  return path;
}

/**
 * `ffmpegFile` without blocking the test's event loop while the program runs: a loaded machine
 * can take longer to encode than the host keeps an idle connection, and a blocked loop never
 * lets fetch drop that connection before reusing it.
 */
export async function ffmpegFileAsync(path: string, args: string[], program: string): Promise<string> {
  const { kept, working } = keptCopy(path, args, program);
  if (!existsSync(kept)) {
    try {
      await promisify(execFile)(program, [...args, working]);
      renameSync(working, kept);
    } finally {
      rmSync(working, { force: true });
    }
  }
  copyFileSync(kept, path);
  return path;
}

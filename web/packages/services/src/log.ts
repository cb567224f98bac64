// The services' log: one line per event on standard error. Standard output carries only the
// ready line. Nothing secret (passwords, tokens, codes) is ever written here.
export function log(message: string): void {
  process.stderr.write(`fennlow-services: ${message}\n`);
}

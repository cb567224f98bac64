// Password guessing, bounded. Per account (its compared address), the first few failed sign-ins
// are free; from then on each failure makes the next attempt wait, twice as long each time up to
// a few minutes, and a success forgets them. Attempts at one account run one after another, so
// parallel guesses cannot all slip in before the first failure counts. Separately, the scrypt
// checks themselves run a few at a time, so that guesses spread over many addresses leave Node's
// thread pool (which file reads and writes use too) to everyone else; the line waiting for them
// is as long as the connections the server keeps.

export const FREE_FAILURES = 5;
export const FIRST_WAIT_MS = 1_000;
export const LONGEST_WAIT_MS = 5 * 60_000;
// Failures this old no longer count; the map of accounts stays bounded besides.
const FORGET_AFTER_MS = 24 * 60 * 60_000;
const TRACKED_MAX = 10_000;

/** An attempt refused for now: answered 429 with Retry-After. */
export class TryLater extends Error {
  constructor(
    readonly seconds: number,
    message: string,
  ) {
    super(message);
  }
}

function inWords(seconds: number): string {
  if (seconds < 60) return seconds === 1 ? "1 second" : `${seconds} seconds`;
  const minutes = Math.ceil(seconds / 60);
  return minutes === 1 ? "1 minute" : `${minutes} minutes`;
}

export const tooManyTries = (seconds: number) =>
  new TryLater(seconds, `Too many tries to sign in with this email. Try again in ${inWords(seconds)}.`);

/** The wait after this many failures in a row (none while they are free). */
export function waitAfter(failures: number): number {
  if (failures < FREE_FAILURES) return 0;
  return Math.min(FIRST_WAIT_MS * 2 ** Math.min(failures - FREE_FAILURES, 30), LONGEST_WAIT_MS);
}

interface Failures {
  count: number;
  until: number;
  last: number;
}

export class SignInThrottle {
  private failures = new Map<string, Failures>();
  private queues = new Map<string, Promise<unknown>>();

  constructor(private readonly now: () => number = Date.now) {}

  /**
   * Runs `check` (an answer when the password was right, else undefined) for the key once the
   * attempts before it have ended; throws TryLater while the key has to wait, without running it.
   */
  attempt<T>(key: string, check: () => Promise<T | undefined>): Promise<T | undefined> {
    const mine = (this.queues.get(key) ?? Promise.resolve()).then(() => this.once(key, check));
    const tail = mine.catch(() => undefined);
    this.queues.set(key, tail);
    void tail.then(() => {
      if (this.queues.get(key) === tail) this.queues.delete(key);
    });
    return mine;
  }

  private async once<T>(key: string, check: () => Promise<T | undefined>): Promise<T | undefined> {
    const now = this.now();
    const known = this.failures.get(key);
    if (known && now - known.last > FORGET_AFTER_MS) this.failures.delete(key);
    else if (known && known.until > now) throw tooManyTries(Math.ceil((known.until - now) / 1000));
    const result = await check();
    if (result !== undefined) {
      this.failures.delete(key);
      return result;
    }
    const count = (this.failures.get(key)?.count ?? 0) + 1;
    const at = this.now();
    // Re-inserted, so the map's first entry is the one that failed longest ago.
    this.failures.delete(key);
    this.failures.set(key, { count, until: at + waitAfter(count), last: at });
    if (this.failures.size > TRACKED_MAX) this.failures.delete(this.failures.keys().next().value!);
    return undefined;
  }
}

/** At most `running` tasks at once; the others wait their turn, in order. */
export class Slots {
  private busy = 0;
  private line: (() => void)[] = [];

  constructor(private readonly running: number) {}

  async run<T>(task: () => Promise<T>): Promise<T> {
    if (this.busy >= this.running) await new Promise<void>((ok) => this.line.push(ok));
    else this.busy++;
    try {
      return await task();
    } finally {
      // The slot passes straight to the next in line, if any.
      const next = this.line.shift();
      if (next) next();
      else this.busy--;
    }
  }
}

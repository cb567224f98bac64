// Password guessing, bounded. Per account (its compared address), the first few failed sign-ins
// are free; from then on each failure makes the next attempt wait, twice as long each time up to
// a few minutes, and a success forgets them. Attempts at one account run one after another, so
// parallel guesses cannot all slip in before the first failure counts. The failures of accounts
// are kept apart from those of addresses without one: any number of made-up addresses cannot push
// an account's failures out.
//
// Separately, the scrypt checks themselves run a few at a time, so that guesses spread over many
// addresses leave Node's thread pool (which file reads and writes use too) to everyone else. The
// line waiting for them is bounded and fair: each account may have a check or two waiting, and
// everything done for no account (addresses without one, new accounts) shares a few hundred
// places; beyond them a check is refused for now. (The places are many because a guess that
// waits costs next to nothing, while one refused comes straight back.) Work for no account runs
// in one slot only, so a check for an account finds one free; and of the checks waiting, the next
// is the one whose account had the fewest checks lately. So one person signing in waits for no
// more than the account checks already running, however many made-up addresses someone checks
// or however often they sign in to accounts of their own.

export const FREE_FAILURES = 5;
export const FIRST_WAIT_MS = 1_000;
export const LONGEST_WAIT_MS = 5 * 60_000;
// Failures this old no longer count.
const FORGET_AFTER_MS = 24 * 60 * 60_000;
/** Addresses without an account whose failures are kept; the ones that failed longest ago go first. */
export const STRANGERS_TRACKED = 10_000;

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

export const tooBusy = (seconds: number) =>
  new TryLater(seconds, `Too many sign-ins are being checked at once. Try again in ${inWords(seconds)}.`);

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
  /** Failures of addresses that have an account: at most one entry for each account. */
  private accounts = new Map<string, Failures>();
  /** Failures of addresses without one, the oldest first. */
  private strangers = new Map<string, Failures>();
  private queues = new Map<string, Promise<unknown>>();

  constructor(
    /** Whether the address (as compared) has an account. */
    private readonly hasAccount: (key: string) => boolean,
    private readonly now: () => number = Date.now,
  ) {}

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
    const known = this.accounts.get(key) ?? this.strangers.get(key);
    if (known && now - known.last > FORGET_AFTER_MS) this.forget(key);
    else if (known && known.until > now) throw tooManyTries(Math.ceil((known.until - now) / 1000));
    const result = await check();
    if (result !== undefined) {
      this.forget(key);
      return result;
    }
    const count = ((this.accounts.get(key) ?? this.strangers.get(key))?.count ?? 0) + 1;
    const at = this.now();
    const entry = { count, until: at + waitAfter(count), last: at };
    // Re-inserted, so that each map's first entry is the one that failed longest ago.
    this.forget(key);
    if (this.hasAccount(key)) {
      this.accounts.set(key, entry);
      // As many as the accounts at most; those quiet for long enough go.
      for (const [k, f] of this.accounts) {
        if (at - f.last <= FORGET_AFTER_MS) break;
        this.accounts.delete(k);
      }
    } else {
      this.strangers.set(key, entry);
      if (this.strangers.size > STRANGERS_TRACKED) this.strangers.delete(this.strangers.keys().next().value!);
    }
    return undefined;
  }

  private forget(key: string): void {
    this.accounts.delete(key);
    this.strangers.delete(key);
  }
}

/** The lane of work done for no account: checks of addresses without one, and new accounts. */
export const NO_ACCOUNT = "";

export interface LineLimits {
  /** Tasks waiting for each account. */
  perAccount: number;
  /** Tasks waiting for no account, all together. */
  noAccount: number;
  /** Tasks for no account running at once, fewer than all: an account's check finds a slot. */
  noAccountRunning: number;
}

// How fast a lane's count of recent checks fades: halved each minute.
const USE_HALF_LIFE_MS = 60_000;

interface Waiting {
  lane: string;
  start: () => void;
}

/**
 * At most `running` tasks at once, and a bounded line for the others (TryLater beyond it). Of those
 * waiting that may start, the lane with the fewest tasks lately goes next, the earliest first
 * among equals.
 */
export class CheckLine {
  private busy = 0;
  private busyForNoAccount = 0;
  /** In the order they came. */
  private line: Waiting[] = [];
  private used = new Map<string, { amount: number; at: number }>();
  private sweepAt = 1_000;
  private averageMs = 250;

  constructor(
    private readonly running: number,
    private readonly limits: LineLimits,
    private readonly now: () => number = () => performance.now(),
  ) {}

  async run<T>(lane: string, task: () => Promise<T>): Promise<T> {
    if (this.mayStart(lane)) this.take(lane);
    else {
      const mine = this.line.reduce((n, w) => n + (w.lane === lane ? 1 : 0), 0);
      const forNoAccount = lane === NO_ACCOUNT;
      if (mine >= (forNoAccount ? this.limits.noAccount : this.limits.perAccount)) {
        const slots = forNoAccount ? this.limits.noAccountRunning : this.running;
        throw tooBusy(Math.max(1, Math.ceil((((mine + 1) / slots) * this.averageMs) / 1000)));
      }
      // Whoever starts it takes the slot for it.
      await new Promise<void>((start) => this.line.push({ lane, start }));
    }
    this.use(lane);
    const started = this.now();
    try {
      return await task();
    } finally {
      this.averageMs += (this.now() - started - this.averageMs) / 8;
      this.busy--;
      if (lane === NO_ACCOUNT) this.busyForNoAccount--;
      for (let next = this.next(); next; next = this.next()) {
        this.take(next.lane);
        next.start();
      }
    }
  }

  private mayStart(lane: string): boolean {
    return this.busy < this.running && (lane !== NO_ACCOUNT || this.busyForNoAccount < this.limits.noAccountRunning);
  }

  private take(lane: string): void {
    this.busy++;
    if (lane === NO_ACCOUNT) this.busyForNoAccount++;
  }

  private recent(lane: string, now: number): number {
    const u = this.used.get(lane);
    return u ? u.amount * 2 ** (-(now - u.at) / USE_HALF_LIFE_MS) : 0;
  }

  private use(lane: string): void {
    const now = this.now();
    this.used.set(lane, { amount: this.recent(lane, now) + 1, at: now });
    // One entry for each lane used lately: those faded to nothing go.
    if (this.used.size > this.sweepAt) {
      for (const [k] of this.used) if (this.recent(k, now) < 0.01) this.used.delete(k);
      this.sweepAt = Math.max(1_000, 2 * this.used.size);
    }
  }

  /** Takes the next to start out of the line, if any may start. */
  private next(): Waiting | undefined {
    const now = this.now();
    let best = -1;
    let bestUse = Infinity;
    for (let i = 0; i < this.line.length; i++) {
      const w = this.line[i]!;
      if (!this.mayStart(w.lane)) continue;
      const use = this.recent(w.lane, now);
      if (use < bestUse) {
        best = i;
        bestUse = use;
      }
    }
    return best < 0 ? undefined : this.line.splice(best, 1)[0];
  }
}

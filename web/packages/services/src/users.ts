// The accounts: e-mail, name and a password hashed with scrypt (a random salt per password,
// compared in constant time). One account signs in both ways: on the provider's sign-in page
// and through the account service's e-mail log-in. Kept in "users.json".
import { randomBytes, scrypt, timingSafeEqual, type ScryptOptions } from "node:crypto";
import { join } from "node:path";
import { emailProblem, normaliseEmail } from "./emails.js";
import { JsonFile, isRecord } from "./files.js";
import { log } from "./log.js";
import { CheckLine, NO_ACCOUNT, SignInThrottle } from "./throttle.js";

export interface PasswordHash {
  salt: string;
  hash: string;
  N: number;
  r: number;
  p: number;
}

export interface User {
  id: string;
  email: string;
  name: string;
  password: PasswordHash;
  created: string;
}

interface UsersDoc {
  users: Record<string, User>;
}

const COST = { N: 2 ** 15, r: 8, p: 1 };
const KEY_LENGTH = 32;
export const PASSWORD_MIN = 8;
export const PASSWORD_MAX = 1024;
const NAME_MAX = 100;

// Two of the thread pool's four threads at most: guesses never hold the threads that file reads
// and writes need. Work for no account has one of them: a check for an account never waits
// behind it.
const checks = new CheckLine(2, { perAccount: 2, noAccount: 256, noAccountRunning: 1 });

/** `lane`: the account the work is for, or NO_ACCOUNT. */
function derive(password: string, salt: Buffer, cost: { N: number; r: number; p: number }, lane: string): Promise<Buffer> {
  const options: ScryptOptions = { ...cost, maxmem: 256 * cost.N * cost.r };
  return checks.run(
    lane,
    () => new Promise((ok, fail) => scrypt(password.normalize("NFC"), salt, KEY_LENGTH, options, (e, key) => (e ? fail(e) : ok(key)))),
  );
}

/** Throws TryLater when the places for work for no account are all taken. */
export async function hashPassword(password: string): Promise<PasswordHash> {
  const salt = randomBytes(16);
  const key = await derive(password, salt, COST, NO_ACCOUNT);
  return { salt: salt.toString("base64"), hash: key.toString("base64"), ...COST };
}

/** Throws TryLater when the places of its lane in the line are all taken. */
export async function passwordMatches(password: string, stored: PasswordHash, lane = NO_ACCOUNT): Promise<boolean> {
  const expected = Buffer.from(stored.hash, "base64");
  const key = await derive(password, Buffer.from(stored.salt, "base64"), stored, lane);
  return key.length === expected.length && timingSafeEqual(key, expected);
}

// Checked against when no account has the address, so that an unknown address costs as much
// time as a wrong password.
const decoy = hashPassword(randomBytes(16).toString("hex"));

export function passwordProblem(password: string): string | undefined {
  if ([...password].length < PASSWORD_MIN) return `Use a password of at least ${PASSWORD_MIN} characters.`;
  if (password.length > PASSWORD_MAX) return `Use a password of at most ${PASSWORD_MAX} characters.`;
  return undefined;
}

export class SignUpRefused extends Error {
  constructor(
    message: string,
    /** The address has an account already. */
    readonly taken = false,
  ) {
    super(message);
  }
}

const TAKEN = "That email already has an account.";

export class Users {
  private byEmail = new Map<string, string>();
  private readonly throttle = new SignInThrottle((key) => this.byEmail.has(key));

  private constructor(private readonly file: JsonFile<UsersDoc>) {
    this.index(file.data);
    file.onReset = (data) => this.index(data);
  }

  private index(data: UsersDoc): void {
    this.byEmail.clear();
    // Accounts stored before addresses were compared this way may fold to one address: the
    // oldest keeps it, the others stay reachable by their id (their sessions and tokens).
    const oldestFirst = Object.values(data.users).sort((a, b) => String(a.created).localeCompare(String(b.created)));
    for (const user of oldestFirst) {
      const key = normaliseEmail(user.email);
      if (this.byEmail.has(key)) log(`two stored accounts share one address once compared alike; the older one keeps it`);
      else this.byEmail.set(key, user.id);
    }
  }

  static async open(stateDir: string): Promise<Users> {
    const file = await JsonFile.open<UsersDoc>(
      join(stateDir, "users.json"),
      () => ({ users: {} }),
      (v): v is UsersDoc =>
        isRecord(v) &&
        isRecord(v.users) &&
        Object.values(v.users).every((u) => isRecord(u) && typeof u.id === "string" && typeof u.email === "string" && isRecord(u.password)),
    );
    return new Users(file);
  }

  byId(id: string): User | undefined {
    return Object.hasOwn(this.file.data.users, id) ? this.file.data.users[id] : undefined;
  }

  findByEmail(email: string): User | undefined {
    const id = this.byEmail.get(normaliseEmail(email));
    return id === undefined ? undefined : this.byId(id);
  }

  /** Creates an account; refuses a bad address or password, or one that is taken. */
  async create(emailIn: string, password: string, nameIn: string): Promise<User> {
    const email = emailIn.trim();
    const name = nameIn.trim().slice(0, NAME_MAX);
    const problem = emailProblem(email) ?? passwordProblem(password);
    if (problem) throw new SignUpRefused(problem);
    if (this.byEmail.has(normaliseEmail(email))) throw new SignUpRefused(TAKEN, true);
    const hashed = await hashPassword(password);
    const user: User = { id: `u_${randomBytes(12).toString("hex")}`, email, name, password: hashed, created: new Date().toISOString() };
    // Checked again at the moment of storing: two sign-ups of one address may have hashed side by side.
    await this.file.update((data) => {
      if (this.byEmail.has(normaliseEmail(email))) throw new SignUpRefused(TAKEN, true);
      data.users[user.id] = user;
      this.byEmail.set(normaliseEmail(email), user.id);
    });
    return user;
  }

  /**
   * The account when the password is right; the same slow check runs for an unknown address and
   * for a password too long to be anyone's. Throws TryLater while the address has to wait after
   * failed attempts, or while too many checks wait.
   */
  async verify(email: string, password: string): Promise<User | undefined> {
    return this.throttle.attempt(normaliseEmail(email), async () => {
      const user = this.findByEmail(email);
      const ok = await passwordMatches(password, user?.password ?? (await decoy), user?.id ?? NO_ACCOUNT);
      return ok && user && password.length <= PASSWORD_MAX ? user : undefined;
    });
  }

  async remove(id: string): Promise<void> {
    await this.file.update((data) => {
      const user = Object.hasOwn(data.users, id) ? data.users[id] : undefined;
      if (!user) return;
      delete data.users[id];
      // Indexed again: a look-alike account stored beside it may now take the address.
      this.index(data);
    });
  }

  settled(): Promise<void> {
    return this.file.settled();
  }
}

// Where the identity provider keeps its records (sessions, interactions, grants, codes, access
// and refresh tokens): "oidc.json", written through the same atomic file as the rest of the
// state, so a restart keeps everyone signed in and a rotated refresh token stays used.
// Interactions no one has signed in to yet are the exception: any page in the user's browser can
// start one with a plain GET of the authorize address, so they stay in memory only, bounded in
// number and in size, the oldest dropped first. A restart ends those sign-ins at their first page.
import { join } from "node:path";
import { errors, type Adapter, type AdapterPayload } from "oidc-provider";
import { JsonFile, isRecord } from "./files.js";

interface StoredRecord {
  payload: AdapterPayload;
  /** Unix milliseconds; null for a record without an end. */
  expiresAt: number | null;
}

interface OidcDoc {
  records: Record<string, StoredRecord>;
}

// Records that belong to a grant and go when it is revoked.
const GRANTABLE = new Set(["AccessToken", "AuthorizationCode", "RefreshToken", "DeviceCode", "BackchannelAuthenticationRequest"]);

/** How many interactions not yet tied to an account are held at most, and their size in all. */
export const ANONYMOUS_INTERACTIONS = 2000;
export const ANONYMOUS_INTERACTION_BYTES = 4 * 1024 * 1024;

const PRUNE_EVERY_MS = 10 * 60 * 1000;
const CONSUMED_KEPT_MS = 7 * 24 * 60 * 60 * 1000;

export class OidcStore {
  private byUid = new Map<string, string>();
  private byUserCode = new Map<string, string>();
  /** Interactions not yet tied to an account, by id, oldest first, with their size as JSON. */
  private anonymous = new Map<string, StoredRecord & { size: number }>();
  private anonymousBytes = 0;
  private timer: NodeJS.Timeout;

  private constructor(private readonly file: JsonFile<OidcDoc>) {
    this.index(file.data);
    file.onReset = (data) => this.index(data);
    this.timer = setInterval(() => void this.prune().catch(() => undefined), PRUNE_EVERY_MS);
    this.timer.unref();
  }

  static async open(stateDir: string): Promise<OidcStore> {
    const file = await JsonFile.open<OidcDoc>(
      join(stateDir, "oidc.json"),
      () => ({ records: {} }),
      (v): v is OidcDoc => isRecord(v) && isRecord(v.records) && Object.values(v.records).every((r) => isRecord(r) && isRecord(r.payload)),
    );
    const store = new OidcStore(file);
    await store.prune();
    return store;
  }

  private index(data: OidcDoc): void {
    this.byUid.clear();
    this.byUserCode.clear();
    for (const [key, record] of Object.entries(data.records)) this.indexOne(key, record.payload);
  }

  private indexOne(key: string, payload: AdapterPayload): void {
    if (typeof payload.uid === "string") this.byUid.set(payload.uid, key);
    if (typeof payload.userCode === "string") this.byUserCode.set(payload.userCode, key);
  }

  private unindex(key: string, payload: AdapterPayload): void {
    if (typeof payload.uid === "string" && this.byUid.get(payload.uid) === key) this.byUid.delete(payload.uid);
    if (typeof payload.userCode === "string" && this.byUserCode.get(payload.userCode) === key) this.byUserCode.delete(payload.userCode);
  }

  private live(key: string): StoredRecord | undefined {
    const records = this.file.data.records;
    const record = Object.hasOwn(records, key) ? records[key] : undefined;
    if (!record || (record.expiresAt !== null && record.expiresAt <= Date.now())) return undefined;
    return record;
  }

  private removeWhere(data: OidcDoc, test: (key: string, record: StoredRecord) => boolean): void {
    for (const [key, record] of Object.entries(data.records)) {
      if (!test(key, record)) continue;
      delete data.records[key];
      this.unindex(key, record.payload);
    }
  }

  /** Drops records whose time is up. */
  async prune(): Promise<void> {
    const now = Date.now();
    for (const [id, record] of this.anonymous) if (record.expiresAt !== null && record.expiresAt <= now) this.dropAnonymous(id);
    const expired = Object.values(this.file.data.records).some((r) => r.expiresAt !== null && r.expiresAt <= now);
    if (expired) await this.file.update((data) => this.removeWhere(data, (_, r) => r.expiresAt !== null && r.expiresAt <= now));
  }

  /** Everything the provider holds for one account: its sessions, grants and tokens. */
  async forgetAccount(accountId: string): Promise<void> {
    await this.file.update((data) =>
      this.removeWhere(
        data,
        (_, r) => r.payload.accountId === accountId || (isRecord(r.payload.session) && r.payload.session.accountId === accountId),
      ),
    );
  }

  /** The live record of a model, for the services' own checks (the Drive's bearer tokens). */
  find(model: string, id: string): AdapterPayload | undefined {
    const record = this.live(`${model}:${id}`);
    return record ? structuredClone(record.payload) : undefined;
  }

  adapterFor = (model: string): Adapter => {
    const durable = this.durableAdapter(model);
    return model === "Interaction" ? this.interactionAdapter(durable) : durable;
  };

  private dropAnonymous(id: string): void {
    const record = this.anonymous.get(id);
    if (!record) return;
    this.anonymous.delete(id);
    this.anonymousBytes -= record.size;
  }

  /** Interactions: those tied to an account on disk with the rest, the others in memory. */
  private interactionAdapter(durable: Adapter): Adapter {
    const store = this;
    const anonymous = this.anonymous;
    const fresh = (id: string): StoredRecord | undefined => {
      const record = anonymous.get(id);
      if (record && record.expiresAt !== null && record.expiresAt <= Date.now()) {
        store.dropAnonymous(id);
        return undefined;
      }
      return record;
    };
    return {
      ...durable,
      async upsert(id: string, payload: AdapterPayload, expiresIn: number): Promise<void> {
        // Re-inserted when kept here, so that the order stays that of the last change.
        store.dropAnonymous(id);
        if (tiedToAccount(payload)) return durable.upsert(id, payload, expiresIn);
        // Its parameters come from the address, so its size is the sender's choice.
        const size = JSON.stringify(payload).length;
        anonymous.set(id, {
          payload: structuredClone(payload),
          expiresAt: typeof expiresIn === "number" && expiresIn > 0 ? Date.now() + expiresIn * 1000 : null,
          size,
        });
        store.anonymousBytes += size;
        for (const oldest of anonymous.keys()) {
          if (anonymous.size <= ANONYMOUS_INTERACTIONS && store.anonymousBytes <= ANONYMOUS_INTERACTION_BYTES) break;
          store.dropAnonymous(oldest);
        }
        await durable.destroy(id);
      },
      async find(id: string): Promise<AdapterPayload | undefined> {
        const record = fresh(id);
        return record ? structuredClone(record.payload) : ((await durable.find(id)) ?? undefined);
      },
      async destroy(id: string): Promise<void> {
        store.dropAnonymous(id);
        await durable.destroy(id);
      },
    };
  }

  private durableAdapter(model: string): Adapter {
    const key = (id: string) => `${model}:${id}`;
    const store = this;
    return {
      async upsert(id: string, payload: AdapterPayload, expiresIn: number): Promise<void> {
        const record: StoredRecord = {
          payload: structuredClone(payload),
          expiresAt: typeof expiresIn === "number" && expiresIn > 0 ? Date.now() + expiresIn * 1000 : null,
        };
        await store.file.update((data) => {
          const previous = Object.hasOwn(data.records, key(id)) ? data.records[key(id)] : undefined;
          if (previous) store.unindex(key(id), previous.payload);
          data.records[key(id)] = record;
          store.indexOne(key(id), record.payload);
        });
      },
      async find(id: string): Promise<AdapterPayload | undefined> {
        return store.find(model, id);
      },
      async findByUid(uid: string): Promise<AdapterPayload | undefined> {
        const k = store.byUid.get(uid);
        const record = k === undefined ? undefined : store.live(k);
        return record ? structuredClone(record.payload) : undefined;
      },
      async findByUserCode(userCode: string): Promise<AdapterPayload | undefined> {
        const k = store.byUserCode.get(userCode);
        const record = k === undefined ? undefined : store.live(k);
        return record ? structuredClone(record.payload) : undefined;
      },
      async consume(id: string): Promise<void> {
        const record = store.live(key(id));
        // Two requests that found the same unused code or refresh token side by side: the
        // second one to get here is a reuse, and the whole grant goes, as for any reuse.
        if (record?.payload.consumed) {
          const grantId = record.payload.grantId;
          if (typeof grantId === "string") await store.revokeGrant(grantId);
          throw new errors.InvalidGrant("grant request is invalid");
        }
        await store.file.update((data) => {
          const stored = Object.hasOwn(data.records, key(id)) ? data.records[key(id)] : undefined;
          if (!stored) return;
          stored.payload.consumed = Math.floor(Date.now() / 1000);
          // A used token is kept only to catch its reuse for a while: every refresh leaves one,
          // and each of them would otherwise stay for the whole life of a refresh token.
          stored.expiresAt = Math.min(stored.expiresAt ?? Infinity, Date.now() + CONSUMED_KEPT_MS);
        });
      },
      async destroy(id: string): Promise<void> {
        if (!Object.hasOwn(store.file.data.records, key(id))) return;
        await store.file.update((data) => store.removeWhere(data, (k) => k === key(id)));
      },
      async revokeByGrantId(grantId: string): Promise<void> {
        await store.file.update((data) => store.removeWhere(data, (k, r) => k.startsWith(`${model}:`) && r.payload.grantId === grantId));
      },
    };
  }

  private async revokeGrant(grantId: string): Promise<void> {
    await this.file.update((data) =>
      this.removeWhere(
        data,
        (k, r) => (GRANTABLE.has(k.slice(0, k.indexOf(":"))) && r.payload.grantId === grantId) || k === `Grant:${grantId}`,
      ),
    );
  }

  settled(): Promise<void> {
    return this.file.settled();
  }

  close(): void {
    clearInterval(this.timer);
  }
}

/** Whether someone has signed in to this interaction, or it began in a signed-in browser. */
function tiedToAccount(payload: AdapterPayload): boolean {
  const session = payload.session as { accountId?: unknown } | undefined;
  const login = (payload.result as { login?: { accountId?: unknown } } | undefined)?.login;
  return typeof session?.accountId === "string" || typeof login?.accountId === "string";
}

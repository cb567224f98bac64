// Where the identity provider keeps its records (sessions, interactions, grants, codes, access
// and refresh tokens): "oidc.json", written through the same atomic file as the rest of the
// state, so a restart keeps everyone signed in and a rotated refresh token stays used.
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

const PRUNE_EVERY_MS = 10 * 60 * 1000;
const CONSUMED_KEPT_MS = 7 * 24 * 60 * 60 * 1000;

export class OidcStore {
  private byUid = new Map<string, string>();
  private byUserCode = new Map<string, string>();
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
        await store.file.update((data) => store.removeWhere(data, (k) => k === key(id)));
      },
      async revokeByGrantId(grantId: string): Promise<void> {
        await store.file.update((data) => store.removeWhere(data, (k, r) => k.startsWith(`${model}:`) && r.payload.grantId === grantId));
      },
    };
  };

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

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { new_project, parse_project, serialize_project, type Asset, type Project } from "@fennlow/engine";

// A native side in memory: project files and a Drive with etags, If-Match and refusals.
const native = vi.hoisted(() => {
  type Err = { code: string; message: string };
  const state = {
    files: new Map<string, string>(),
    drive: new Map<string, { text: string; etag: string }>(),
    media: new Set<string>(),
    serial: 0,
    puts: [] as { path: string; ifMatch: string | null }[],
    uploads: [] as string[],
    downloads: [] as string[],
    putError: null as Err | null,
    uploadErrors: new Map<string, Err>(),
    usage: { maxFile: 1_000_000 } as unknown,
    recent: [] as { path: string; id: string; name: string; modified: string; cloud: boolean }[],
    missing: [] as string[],
    putGate: null as Promise<void> | null,
    transfer: null as null | ((e: { id: string; done: number; total: number }) => void),
  };
  const conflict = { code: "conflict", message: "The Drive copy changed since you last saved." };
  const backend = {
    saveProject: vi.fn(async (path: string, json: string) => {
      state.files.set(path, json);
      return { path };
    }),
    openProject: vi.fn(async (path: string) => ({ path, json: state.files.get(path)!, missing: state.missing })),
    openProjectBytes: vi.fn(async (path: string) => new TextEncoder().encode(JSON.stringify(await backend.openProject(path))).buffer),
    newProjectPath: vi.fn(async (name: string) => `/videos/Fennlow/${name}.fennlow`),
    recentProjects: vi.fn(async () => state.recent),
    saveProjectThumb: vi.fn(async () => ""),
    pickSaveProject: vi.fn(async () => null),
    kvRead: vi.fn(async () => null),
    kvWrite: vi.fn(async () => null),
    driveList: vi.fn(async (prefix: string) => ({
      files: [...state.drive.keys(), ...state.media]
        .filter((p) => p.startsWith(prefix))
        .map((path) => ({ path, modified: `2026-01-0${(path.length % 9) + 1}T00:00:00Z` })),
    })),
    driveUsage: vi.fn(async () => state.usage),
    driveGetText: vi.fn(async (path: string) => {
      const file = state.drive.get(path);
      if (!file) throw { code: "not_found", message: "That file is missing." };
      return { text: file.text, etag: file.etag };
    }),
    drivePutText: vi.fn(async (path: string, text: string, ifMatch: string | null) => {
      state.puts.push({ path, ifMatch });
      if (state.putGate) await state.putGate;
      if (state.putError) throw state.putError;
      const current = state.drive.get(path);
      if (ifMatch !== null && current?.etag !== ifMatch) throw conflict;
      const etag = `"e${++state.serial}"`;
      state.drive.set(path, { text, etag });
      return { etag };
    }),
    driveUpload: vi.fn(async (id: string, path: string) => {
      state.uploads.push(path);
      const error = state.uploadErrors.get(path);
      if (error) throw error;
      state.transfer?.({ id, done: 10, total: 10 });
      state.media.add(path);
      return {};
    }),
    driveDownloadMedia: vi.fn(async (_id: string, projectId: string, path: string) => {
      state.downloads.push(path);
      if (!state.media.has(path)) throw { code: "not_found", message: "That file is missing." };
      return `/cache/drive/${projectId}/${path.split("/").pop()}`;
    }),
    onTransfer: vi.fn(async (handler: (e: { id: string; done: number; total: number }) => void) => {
      state.transfer = handler;
      return () => undefined;
    }),
  };
  return { state, backend };
});

vi.mock("../src/backend/backend", () => ({ backend: native.backend }));
vi.mock("../src/project/thumbnail", () => ({ projectThumbnail: async () => null }));

type Modules = {
  drive: typeof import("../src/drive/driveSync");
  driver: typeof import("../src/project/driver");
  store: typeof import("../src/editor/store");
  account: typeof import("../src/account/accountStore");
  toasts: typeof import("../src/kit/toast");
};
let m: Modules;

const USER = { sub: "tessarin-1", accountId: "acc-1", email: "a@example.com", name: "A", picture: null };
const DOC = "projects/p1/project.fennlow";
const settle = () => vi.advanceTimersByTimeAsync(0);
const toastTexts = () => m.toasts.useToasts.getState().list.map((t) => `${t.tone}: ${t.text}`);
const activity = () => m.drive.DriveSyncState.getState().list.map((e) => `${e.id} ${e.state}`);

function asset(id: string, name: string, size: number, hash = `h${id}`): Asset {
  return { id, name, path: `/media/${name}`, hash, size } as unknown as Asset;
}

function cloudProject(assets: Asset[] = [], etag?: string): Project {
  const p = new_project({ name: "Trip" });
  return { ...p, id: "p1", assets, cloud: { enabled: true, ...(etag ? { etag } : {}) } };
}

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date("2026-03-02T10:00:00Z") });
  vi.stubGlobal("window", new EventTarget());
  Object.assign(native.state, {
    files: new Map(),
    drive: new Map(),
    media: new Set(),
    serial: 0,
    puts: [],
    uploads: [],
    downloads: [],
    putError: null,
    uploadErrors: new Map(),
    usage: { maxFile: 1_000_000 },
    recent: [],
    missing: [],
    putGate: null,
    transfer: null,
  });
  for (const fn of Object.values(native.backend)) fn.mockClear();
  vi.resetModules();
  m = {
    drive: await import("../src/drive/driveSync"),
    driver: await import("../src/project/driver"),
    store: await import("../src/editor/store"),
    account: await import("../src/account/accountStore"),
    toasts: await import("../src/kit/toast"),
  };
  m.account.accountStore.setState({ phase: "ready", user: USER });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("Drive names", () => {
  it("names media by hash and a short extension", () => {
    const cases: [string, string][] = [
      ["Clip.MOV", "mov"],
      ["archive.tar.gz", "gz"],
      ["movie.mpeg4x", "bin"],
      ["README", "bin"],
      ["a.m-v", "bin"],
    ];
    for (const [name, ext] of cases) {
      expect(m.drive.driveMediaPath("p1", { name, hash: "abc" })).toBe(`projects/p1/media/abc.${ext}`);
    }
  });

  it("writes sizes in decimal units", () => {
    const cases: [number, string][] = [
      [1_500_000_000, "1.5 GB"],
      [1_000_000_000, "1000 MB"],
      [12_400_000, "12 MB"],
      [1_000_000, "1000 KB"],
      [10, "1 KB"],
    ];
    for (const [bytes, text] of cases) expect(m.drive.formatDriveSize(bytes)).toBe(text);
  });
});

describe("the activity button's ring", () => {
  it("is the running entries' bytes over their totals", async () => {
    const { runningFraction } = await import("../src/drive/DriveActivityButton");
    const e = (state: "running" | "done" | "local", done: number, total: number) => ({
      id: `${state}${done}`,
      label: "",
      state,
      done,
      total,
    });
    expect(runningFraction([])).toBeNull();
    expect(runningFraction([e("done", 5, 5)])).toBeNull();
    expect(runningFraction([e("running", 1, 4), e("running", 2, 4), e("done", 100, 100)])).toBe(3 / 8);
    expect(runningFraction([e("running", 3, 0)])).toBe(1);
  });
});

describe("listing Drive projects", () => {
  it("keeps the first 24 documents of the listing, newest first, unreadable ones as Untitled", async () => {
    for (let i = 0; i < 30; i++) {
      native.state.drive.set(`projects/id${i}/project.fennlow`, { text: JSON.stringify({ name: `P${i}` }), etag: "x" });
    }
    native.state.drive.set("projects/id0/media/x.mp4", { text: "", etag: "" });
    native.state.drive.set("projects/bad.id/project.fennlow", { text: "{}", etag: "" });
    native.backend.driveGetText.mockImplementationOnce(async () => {
      throw { code: "offline", message: "" };
    });
    const listed = await m.drive.list_drive_projects();
    expect(listed).toHaveLength(24);
    expect(listed.map((r) => r.id).sort()).toEqual(Array.from({ length: 24 }, (_, i) => `id${i}`).sort());
    expect(listed.filter((r) => r.name === "Untitled")).toHaveLength(1);
    const times = listed.map((r) => r.modified);
    expect([...times].sort().reverse()).toEqual(times);
  });
});

describe("pushing", () => {
  it("pushes once, 3 s after the last of two quick saves, then uploads the media the Drive lacks", async () => {
    const project = cloudProject([asset("a", "a.mp4", 100), asset("b", "b.mp4", 200), asset("c", "c.mp4", 300)]);
    native.state.media.add("projects/p1/media/ha.mp4");
    m.store.openProject(project, "/videos/Fennlow/Trip.fennlow");
    m.store.useEditor.setState({ missing: ["c"] });
    await m.driver.saveCurrentProject();
    await vi.advanceTimersByTimeAsync(2_000);
    await m.driver.saveCurrentProject();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(native.state.puts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(native.state.puts).toEqual([{ path: DOC, ifMatch: null }]);
    // Known on the Drive (a) and missing here (c) are skipped.
    expect(native.state.uploads).toEqual(["projects/p1/media/hb.mp4"]);
    expect(activity()).toEqual(["up:b done"]);
    // The next save's file carries the etag the push got.
    await m.driver.saveCurrentProject();
    expect(parse_project(native.state.files.get("/videos/Fennlow/Trip.fennlow")!).cloud?.etag).toBe('"e1"');
  });

  it("does not push projects without a Drive copy or for e-mail accounts", async () => {
    m.store.openProject({ ...cloudProject(), cloud: undefined }, "/v/a.fennlow");
    await m.driver.saveCurrentProject();
    m.store.openProject(cloudProject(), "/v/b.fennlow");
    m.account.accountStore.setState({ user: { ...USER, sub: "" } });
    await m.driver.saveCurrentProject();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.state.puts).toEqual([]);
  });

  it("a push asked for while one runs waits, then runs once with the etag that one got", async () => {
    m.store.openProject(cloudProject(), "/v/a.fennlow");
    let open!: () => void;
    native.state.putGate = new Promise<void>((ok) => (open = ok));
    const first = m.drive.sync_project_to_drive(false);
    await settle();
    const second = m.drive.sync_project_to_drive(false);
    const third = m.drive.sync_project_to_drive(false);
    await settle();
    expect(native.state.puts).toHaveLength(1);
    open();
    await Promise.all([first, second, third]);
    expect(native.state.puts.map((p) => p.ifMatch)).toEqual([null, '"e1"']);
    expect(m.drive.DriveSyncState.getState().conflict).toBeNull();
  });

  it("a stale etag sets the conflict with the Drive's copy; offline stays quiet; other refusals say why", async () => {
    native.state.drive.set(DOC, { text: serialize_project({ ...cloudProject(), name: "Other" }), etag: '"theirs"' });
    m.store.openProject(cloudProject([], '"mine"'), "/v/a.fennlow");
    await m.drive.sync_project_to_drive(false);
    const conflict = m.drive.DriveSyncState.getState().conflict;
    expect(conflict).toMatchObject({ projectId: "p1", etag: '"theirs"' });
    expect(parse_project(conflict!.drive).name).toBe("Other");
    m.drive.DriveSyncState.setState({ conflict: null });

    native.state.putError = { code: "offline", message: "Fennlow can't reach Tessarin. Check your connection." };
    await m.drive.sync_project_to_drive(false);
    expect(toastTexts()).toEqual([]);
    native.state.putError = { code: "server", message: "Tessarin didn't accept that: busy" };
    await m.drive.sync_project_to_drive(false);
    expect(toastTexts()).toEqual(["error: Tessarin didn't accept that: busy"]);
    expect(m.drive.DriveSyncState.getState().conflict).toBeNull();
  });

  it("another user signing in drops the pending push and everything known", async () => {
    m.store.openProject(cloudProject([asset("a", "a.mp4", 10)]), "/v/a.fennlow");
    await m.drive.sync_project_to_drive(false);
    expect(activity()).toEqual(["up:a done"]);
    await m.driver.saveCurrentProject();
    m.account.accountStore.setState({ user: { ...USER, sub: "tessarin-2" } });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.state.puts).toHaveLength(1);
    expect(activity()).toEqual([]);
    // A timer set for one user never pushes for another, even when it survives.
    m.account.accountStore.setState({ user: USER });
    m.drive.scheduleDrivePush();
    m.account.accountStore.setState({ user: { ...USER, sub: "tessarin-2" } }, false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.state.puts).toHaveLength(1);
  });
});

describe("uploading media", () => {
  it("keeps big files here, stops at a full Drive, and follows progress", async () => {
    const project = cloudProject([
      asset("big", "big.mov", 2_000_000),
      asset("refused", "r.mp4", 10),
      asset("fail", "f.mp4", 10),
      asset("full", "full.mp4", 10),
      asset("after", "after.mp4", 10),
    ]);
    native.state.uploadErrors.set("projects/p1/media/hrefused.mp4", { code: "too_big", message: "" });
    native.state.uploadErrors.set("projects/p1/media/hfail.mp4", { code: "offline", message: "" });
    native.state.uploadErrors.set("projects/p1/media/hfull.mp4", { code: "drive_full", message: "Your Drive is full." });
    m.store.openProject(project, "/v/a.fennlow");
    await m.drive.upload_project_media("p1");
    expect(activity()).toEqual(["up:big local", "up:refused local", "up:fail failed", "up:full failed"]);
    expect(native.state.uploads).not.toContain("projects/p1/media/hbig.mov");
    expect(native.state.uploads).not.toContain("projects/p1/media/hafter.mp4");
    expect(toastTexts()).toEqual(["error: Your Drive is full."]);

    // "local" entries are not tried again; failed ones are.
    native.state.uploadErrors.clear();
    await m.drive.upload_project_media("p1");
    expect(activity().slice(-3)).toEqual(["up:fail done", "up:full done", "up:after done"]);
    expect(native.state.uploads.filter((p) => p.endsWith("hbig.mov") || p.endsWith("hrefused.mp4"))).toHaveLength(1);

    // Progress of an entry, and none for ids it does not know.
    native.state.transfer!({ id: "up:after", done: 3, total: 10 });
    native.state.transfer!({ id: "down:other", done: 3, total: 10 });
    expect(m.drive.DriveSyncState.getState().list.find((e) => e.id === "up:after")?.done).toBe(3);
    expect(activity()).not.toContain("down:other running");
  });

  it("uses 200 MiB when the usage cannot be read", async () => {
    native.backend.driveUsage.mockRejectedValueOnce({ code: "offline", message: "" });
    m.store.openProject(cloudProject([asset("a", "a.mp4", 200 * 1024 * 1024 + 1), asset("b", "b.mp4", 5_000_000)]), "/v");
    await m.drive.upload_project_media("p1");
    expect(activity()).toEqual(["up:a local", "up:b done"]);
  });
});

describe("opening from the Drive", () => {
  it("opens the local file when this computer has the project", async () => {
    native.state.recent = [{ path: "/v/mine.fennlow", id: "p1", name: "Trip", modified: "", cloud: true }];
    native.state.files.set("/v/mine.fennlow", serialize_project(cloudProject()));
    await m.drive.open_from_drive("p1");
    expect(native.backend.driveGetText).not.toHaveBeenCalled();
    expect(m.store.useEditor.getState().path).toBe("/v/mine.fennlow");
  });

  it("makes a local copy, brings its media back and keeps the etag", async () => {
    const project = cloudProject([asset("a", "a.mp4", 10), asset("b", "b.mp4", 20), asset("c", "c.mp4", 30)]);
    native.state.drive.set(DOC, { text: serialize_project(project), etag: '"d1"' });
    native.state.media.add("projects/p1/media/ha.mp4");
    native.state.media.add("projects/p1/media/hb.mp4");
    native.state.missing = ["b", "c"];
    await m.drive.open_from_drive("p1");
    expect(native.state.downloads).toEqual(["projects/p1/media/hb.mp4", "projects/p1/media/hc.mp4"]);
    expect(activity()).toEqual(["down:b done", "down:c failed"]);
    const saved = parse_project(native.state.files.get("/videos/Fennlow/Trip.fennlow")!);
    expect(saved.assets.map((a) => a.path)).toEqual(["/media/a.mp4", "/cache/drive/p1/hb.mp4", "/media/c.mp4"]);
    expect(m.store.useEditor.getState().project?.id).toBe("p1");
    expect(m.drive.stampDriveEtag(saved).cloud?.etag).toBe('"d1"');
  });
});

describe("settling a conflict", () => {
  async function conflicted() {
    native.state.drive.set(DOC, { text: serialize_project({ ...cloudProject(), name: "Theirs" }), etag: '"theirs"' });
    m.store.openProject(cloudProject([], '"old"'), "/v/mine.fennlow");
    await m.drive.sync_project_to_drive(false);
    expect(m.drive.DriveSyncState.getState().conflict).not.toBeNull();
  }

  it("keeps this one: the open project overwrites the Drive copy", async () => {
    await conflicted();
    await m.drive.resolve_drive_conflict("mine");
    expect(native.state.puts.at(-1)).toEqual({ path: DOC, ifMatch: null });
    expect(parse_project(native.state.drive.get(DOC)!.text).name).toBe("Trip");
    expect(m.drive.DriveSyncState.getState().conflict).toBeNull();
  });

  it("uses the Drive copy: it becomes a local project and opens", async () => {
    await conflicted();
    await m.drive.resolve_drive_conflict("drive");
    expect(m.store.useEditor.getState().path).toBe("/videos/Fennlow/Theirs.fennlow");
    expect(m.drive.stampDriveEtag(m.store.useEditor.getState().project!).cloud?.etag).toBe('"theirs"');
    expect(m.drive.DriveSyncState.getState().conflict).toBeNull();
  });

  it("keeps both: the Drive copy is saved beside, out of the sync, and this one goes up", async () => {
    await conflicted();
    await m.drive.resolve_drive_conflict("both");
    const copy = JSON.parse(native.state.files.get("/videos/Fennlow/Theirs (Drive copy).fennlow")!);
    expect(copy.cloud).toEqual({ enabled: false });
    expect(toastTexts()).toContain("info: The Drive copy is saved next to this project.");
    expect(parse_project(native.state.drive.get(DOC)!.text).name).toBe("Trip");
    expect(m.drive.DriveSyncState.getState().conflict).toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { add_colour, add_marker, new_project, parse_project, serialize_project, type Project } from "@fennlow/engine";
import { writesWorker, type WriteRequest } from "../src/project/project_writes";

// A native side in memory: project files, named values, the recent list's thumbnails.
const native = vi.hoisted(() => {
  const state = {
    files: new Map<string, string>(),
    kv: new Map<string, string>(),
    thumbs: [] as string[],
    saveError: null as null | { code: string; message: string },
    kvWriteFails: false,
    pickSave: null as string | null,
    saves: [] as string[],
    /** What the page hears of the window's close, and what it answered. */
    onClose: null as null | ((payload: { inputMark?: boolean } | null) => void),
    calls: [] as string[],
    missing: [] as string[] | null,
    /** The files and named values as they were when the page let the window go. */
    atClose: null as null | { files: Map<string, string>; kv: Map<string, string> },
    /** The page's clock when it let the window go. */
    closedAt: 0,
  };
  const backend = {
    saveProject: vi.fn(async (path: string, json: string) => {
      if (state.saveError) throw state.saveError;
      state.files.set(path, json);
      state.saves.push(path);
      return { path, id: JSON.parse(json).id, name: JSON.parse(json).name, modified: "" };
    }),
    openProject: vi.fn(async (path: string) => {
      const json = state.files.get(path);
      if (json === undefined) throw { code: "not_found", message: "That file is missing." };
      return { path, json, missing: (JSON.parse(json).assets ?? []).map((a: { id: string }) => a.id) };
    }),
    openProjectBytes: vi.fn(async (path: string) => new TextEncoder().encode(JSON.stringify(await backend.openProject(path))).buffer),
    newProjectPath: vi.fn(async (name: string) => `/videos/Fennlow/${name}.fennlow`),
    pickSaveProject: vi.fn(async () => state.pickSave),
    saveProjectThumb: vi.fn(async (id: string) => {
      state.thumbs.push(id);
      return `/cache/thumbs/${id}.jpg`;
    }),
    kvRead: vi.fn(async (name: string) => state.kv.get(name) ?? null),
    kvWrite: vi.fn(async (name: string, text: string) => {
      if (state.kvWriteFails) throw { code: "io", message: "disk full" };
      state.kv.set(name, text);
      return null;
    }),
    saveProjectEncoded: vi.fn(async (bytes: Uint8Array) => {
      const { path, json } = JSON.parse(new TextDecoder().decode(bytes));
      return backend.saveProject(path, json);
    }),
    checkProjectAssets: vi.fn(async (json: string) => {
      state.calls.push(`check ${JSON.parse(json).id}`);
      if (state.missing === null) throw { code: "io", message: "no answer" };
      return state.missing;
    }),
    onCloseRequested: vi.fn(async (handler: (payload: { inputMark?: boolean } | null) => void) => {
      state.onClose = handler;
      return () => (state.onClose = null);
    }),
    closeWindow: vi.fn(async () => {
      state.calls.push("close window");
      state.atClose = { files: new Map(state.files), kv: new Map(state.kv) };
      state.closedAt = Date.now();
    }),
    signOut: vi.fn(async () => {
      state.calls.push("sign out");
      return null;
    }),
    kvWriteEncoded: vi.fn(async (bytes: Uint8Array) => {
      if (state.kvWriteFails) throw { code: "io", message: "disk full" };
      const { name, text } = JSON.parse(new TextDecoder().decode(bytes));
      state.kv.set(name, text);
      return null;
    }),
  };
  return { state, backend };
});

vi.mock("../src/backend/backend", () => ({ backend: native.backend }));
// The card shows the picture once the timeline has a clip (black before, as a new project's).
vi.mock("../src/project/thumbnail", () => ({
  projectThumbnail: async (project: Project) => ({
    jpeg: new Uint8Array([0xff, 0xd8]),
    pictured: project.tracks.some((t) => t.clips.length > 0),
  }),
}));

type Modules = {
  driver: typeof import("../src/project/driver");
  store: typeof import("../src/editor/store");
  recovery: typeof import("../src/project/recovery");
  toasts: typeof import("../src/kit/toast");
  prefs: typeof import("../src/prefs/prefs");
  screen: typeof import("../src/kit/screen");
  account: typeof import("../src/account/accountStore");
};

let m: Modules;
let stops: (() => void)[] = [];
const window = new EventTarget();

async function load(): Promise<Modules> {
  vi.resetModules();
  return {
    driver: await import("../src/project/driver"),
    store: await import("../src/editor/store"),
    recovery: await import("../src/project/recovery"),
    toasts: await import("../src/kit/toast"),
    prefs: await import("../src/prefs/prefs"),
    screen: await import("../src/kit/screen"),
    account: await import("../src/account/accountStore"),
  };
}

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date("2026-03-02T10:00:00Z") });
  vi.stubGlobal("window", window);
  Object.assign(native.state, {
    files: new Map(),
    kv: new Map(),
    thumbs: [],
    saveError: null,
    kvWriteFails: false,
    pickSave: null,
    saves: [],
    onClose: null,
    calls: [],
    missing: [],
    atClose: null,
    closedAt: 0,
  });
  for (const fn of Object.values(native.backend)) fn.mockClear();
  m = await load();
  stops = [m.driver.startAutosave(), m.recovery.watchRecovery()];
});

afterEach(() => {
  for (const stop of stops) stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const PATH = "/videos/Fennlow/Trip.fennlow";
const editor = () => m.store.useEditor.getState();
const toastTexts = () => m.toasts.useToasts.getState().list.map((t) => `${t.tone}: ${t.text}`);
const mark = (t: number) => m.store.applyEdit((p) => add_marker(p, t), "Add marker");
const recoveryValue = () => native.state.kv.get("recovery");
/** Lets the awaited native calls and the writes that follow them finish. */
const settle = () => vi.advanceTimersByTimeAsync(0);

function openClean(path: string | null = PATH): Project {
  const project = new_project({ name: "Trip" });
  m.store.openProject(project, path);
  return project;
}

describe("autosave", () => {
  it("saves once, autosaveSeconds after the last edit of a burst", async () => {
    openClean();
    for (let i = 0; i < 5; i++) {
      mark(i);
      await vi.advanceTimersByTimeAsync(2_000);
    }
    expect(native.state.saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(native.state.saves).toEqual([PATH]);
    expect(m.store.isDirty()).toBe(false);
    expect(parse_project(native.state.files.get(PATH)!).markers).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(native.state.saves).toHaveLength(1);
  });

  it("skips a timer that fires during playback; the next edit starts another", async () => {
    openClean();
    mark(1);
    m.store.useEditor.setState({ playing: true });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.state.saves).toEqual([]);
    m.store.useEditor.setState({ playing: false });
    mark(2);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(native.state.saves).toEqual([PATH]);
  });

  it("never saves a project without a file by itself", async () => {
    openClean(null);
    mark(1);
    window.dispatchEvent(new Event("blur"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(native.backend.pickSaveProject).not.toHaveBeenCalled();
    expect(native.state.saves).toEqual([]);
  });

  it.each([
    [true, [PATH]],
    [false, []],
  ])("saves at once when the window loses focus with saveOnBlur %s", async (on, saves) => {
    m.prefs.set_pref("saveOnBlur", on);
    openClean();
    mark(1);
    window.dispatchEvent(new Event("blur"));
    await settle();
    expect(native.state.saves).toEqual(saves);
  });
});

describe("saving", () => {
  it("keeps a project edited during the save dirty, with the new path, and saves again", async () => {
    openClean(null);
    native.state.pickSave = PATH;
    let release!: () => void;
    native.backend.saveProject.mockImplementationOnce(async (path, json) => {
      await new Promise<void>((done) => (release = done));
      native.state.files.set(path, json);
      native.state.saves.push(path);
      return { path, id: "", name: "", modified: "" };
    });
    mark(1);
    const saving = m.driver.saveCurrentProject();
    await settle();
    mark(2);
    release();
    await saving;
    expect(editor().path).toBe(PATH);
    expect(m.store.isDirty()).toBe(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(m.store.isDirty()).toBe(false);
    expect(parse_project(native.state.files.get(PATH)!).markers).toHaveLength(2);
  });

  it("stamps the saved copy's modified time and leaves the editor's document alone", async () => {
    const project = openClean();
    mark(1);
    vi.setSystemTime(new Date("2026-03-02T11:22:33.456Z"));
    await m.driver.saveCurrentProject();
    expect(JSON.parse(native.state.files.get(PATH)!).modified).toBe("2026-03-02T11:22:33.456Z");
    expect(editor().project!.modified).toBe(project.modified);
    expect(m.driver.saveStatus.getState()).toMatchObject({ saving: false, error: null, lastSaved: Date.now() });
  });

  it("does not write when Save as is cancelled", async () => {
    openClean();
    mark(1);
    await m.driver.saveCurrentProject({ as: true });
    expect(native.state.saves).toEqual([]);
    expect(editor().path).toBe(PATH);
    expect(m.store.isDirty()).toBe(true);
  });

  it.each([
    ["a good save", null],
    ["a failed save", { code: "io", message: "Fennlow couldn't write that file." }],
  ])("a cancelled Save as after %s claims no save and keeps the error as it was", async (_what, saveError) => {
    openClean();
    mark(1);
    native.state.saveError = saveError;
    await m.driver.saveCurrentProject();
    native.state.saveError = null;
    const before = m.driver.saveStatus.getState();
    mark(2);
    await vi.advanceTimersByTimeAsync(1_000);
    await m.driver.saveCurrentProject({ as: true });
    expect(native.backend.pickSaveProject).toHaveBeenCalledTimes(1);
    expect(native.state.saves).toEqual(saveError ? [] : [PATH]);
    expect(m.driver.saveStatus.getState()).toEqual({ saving: false, lastSaved: before.lastSaved, error: before.error });
    expect(editor().path).toBe(PATH);
    expect(m.store.isDirty()).toBe(true);
  });

  it("sends a thumbnail after the first save, not 30 s later, and again 61 s after the capture", async () => {
    const { id } = openClean();
    m.store.applyEdit((p) => add_colour(p, { at: 0, colour: "#ff0000", duration: 2 }), "Add colour");
    for (const wait of [0, 30_000, 31_000]) {
      await vi.advanceTimersByTimeAsync(wait);
      mark(wait);
      await m.driver.saveCurrentProject();
    }
    expect(native.state.saves).toHaveLength(3);
    expect(native.state.thumbs).toEqual([id, id]);
  });

  it("sends a new project's empty card, and the picture again at the first save with something placed", async () => {
    const { id } = openClean();
    await m.driver.saveCurrentProject();
    expect(native.state.thumbs).toEqual([id]);
    await vi.advanceTimersByTimeAsync(5_000);
    m.store.applyEdit((p) => add_colour(p, { at: 0, colour: "#ff0000", duration: 2 }), "Add colour");
    await m.driver.saveCurrentProject();
    expect(native.state.thumbs).toEqual([id, id]);
    // From then on, the minute holds.
    mark(1);
    await m.driver.saveCurrentProject();
    expect(native.state.thumbs).toEqual([id, id]);
  });

  it.each([
    ["a save the minute let pass", true, true, 2],
    ["no change since its card", true, false, 1],
    ["no card taken in this run", false, false, 1],
  ])("takes the card again when the editor closes after %s", async (_what, saveFirst, saveAgain, cards) => {
    const { id } = openClean();
    m.store.applyEdit((p) => add_colour(p, { at: 0, colour: "#ff0000", duration: 2 }), "Add colour");
    if (saveFirst) await m.driver.saveCurrentProject();
    else m.store.markSaved(PATH);
    if (saveAgain) {
      mark(1);
      await m.driver.saveCurrentProject();
    }
    expect(native.state.thumbs).toHaveLength(saveFirst ? 1 : 0);
    expect(await m.driver.closeToHome()).toBe(true);
    expect(native.state.thumbs).toEqual(new Array(cards).fill(id));
  });

  it("counts the minute between thumbnails for each project: another project saved within it gets its own", async () => {
    const { id } = openClean();
    m.store.applyEdit((p) => add_colour(p, { at: 0, colour: "#ff0000", duration: 2 }), "Add colour");
    await m.driver.saveCurrentProject();
    expect(native.state.thumbs).toEqual([id]);
    const other = openClean("/videos/Other.fennlow");
    m.store.applyEdit((p) => add_colour(p, { at: 0, colour: "#00ff00", duration: 2 }), "Add colour");
    await m.driver.saveCurrentProject();
    expect(native.state.thumbs).toEqual([id, other.id]);
  });

  it.each([
    ["the recovery copy is written", {}, "Your work is safe in Fennlow's recovery copy; try Save as."],
    ["the recovery copy cannot be written", { kvWriteFails: true }, "Your changes are not saved yet; try Save as."],
    ["recovery copies are off", { recoveryOff: true }, "Your changes are not saved yet; try Save as."],
  ])("a failed save keeps the project dirty and says so honestly when %s", async (_what, setup, advice) => {
    if ("recoveryOff" in setup) m.prefs.set_pref("recoveryCopy", false);
    native.state.kvWriteFails = "kvWriteFails" in setup;
    openClean();
    mark(1);
    native.state.saveError = { code: "io", message: "Fennlow couldn't write that file." };
    await m.driver.saveCurrentProject();
    expect(m.store.isDirty()).toBe(true);
    expect(m.driver.saveStatus.getState().error).toBe("Fennlow couldn't write that file.");
    expect(toastTexts()).toContain(`error: Fennlow couldn't write that file. ${advice}`);
    if (advice.startsWith("Your work is safe")) {
      expect(JSON.parse(recoveryValue()!).json).toBe(serialize_project(editor().project!));
    }
  });
});

describe("closing and opening", () => {
  it("does not close after a failed save: the edits stay in the editor and in the recovery copy", async () => {
    openClean();
    m.screen.useScreen.getState().go("editor");
    mark(1);
    await settle();
    native.state.saveError = { code: "io", message: "Fennlow couldn't write that file." };
    await m.driver.closeToHome();
    expect(m.screen.useScreen.getState().screen).toBe("editor");
    expect(editor().project?.markers).toHaveLength(1);
    expect(m.store.isDirty()).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(JSON.parse(recoveryValue()!).json).toBe(serialize_project(editor().project!));

    native.state.saveError = null;
    await m.driver.closeToHome();
    await settle();
    expect(m.screen.useScreen.getState().screen).toBe("home");
    expect(editor().project).toBeNull();
    expect(recoveryValue()).toBe("");
  });

  it("opens a file clean, in the editor, and counts missing media", async () => {
    const project = new_project({ name: "Trip" });
    const asset = { id: "a", name: "x.mp4", path: "/gone/x.mp4", kind: "video", duration: 3 };
    project.assets = [1, 2, 3].map((n) => ({ ...asset, id: `asset_${n}` })) as Project["assets"];
    native.state.files.set(PATH, serialize_project(project));
    await m.driver.openProjectFile(PATH);
    expect(editor()).toMatchObject({ path: PATH, rev: 0, savedRev: 0, missing: ["asset_1", "asset_2", "asset_3"] });
    expect(m.screen.useScreen.getState().screen).toBe("editor");
    expect(toastTexts()).toContain("info: 3 files are missing. Their clips are striped red.");
    expect(m.driver.openingKey.getState().key).toBeNull();
  });

  it("reports a file that is not a project and keeps what the editor had", async () => {
    openClean();
    native.state.files.set("/bad.fennlow", '{"nope": 1}');
    await m.driver.openProjectFile("/bad.fennlow");
    expect(editor().path).toBe(PATH);
    expect(toastTexts()).toEqual(["error: This file is not a Fennlow project."]);
  });

  it.each([
    ["the project already open", PATH, false, [], "Trip"],
    ["another file, after saving the open project", "/other.fennlow", false, [PATH], "Other"],
    ["another file, when the save fails", "/other.fennlow", true, [], "Trip"],
  ])("opening from outside: %s", async (_what, path, saveFails, saves, name) => {
    native.state.files.set("/other.fennlow", serialize_project(new_project({ name: "Other" })));
    openClean();
    mark(1);
    native.state.saveError = saveFails ? { code: "io", message: "No room." } : null;
    await m.driver.openFromOutside(path);
    expect(native.state.saves).toEqual(saves);
    expect(editor().project?.name).toBe(name);
  });

  it("drops an open asked for while another runs", async () => {
    await m.driver.withOpeningKey("drive:1", async () => {
      await m.driver.openProjectFile(PATH);
    });
    expect(native.backend.openProjectBytes).not.toHaveBeenCalled();
  });

  it("writes a new project at once under the name the native side gives", async () => {
    await m.driver.startNewProject({ name: "Untitled", width: 1080, height: 1920 });
    const path = "/videos/Fennlow/Untitled.fennlow";
    expect(native.state.saves).toEqual([path]);
    expect(editor()).toMatchObject({ path, rev: 0, savedRev: 0 });
    expect(parse_project(native.state.files.get(path)!).settings).toMatchObject({ width: 1080, height: 1920 });
    expect(m.screen.useScreen.getState().screen).toBe("editor");
  });
});

describe("recovery copy", () => {
  it("copies the first edit at once, then at most every 4 s with the newest state, and withdraws after a save", async () => {
    openClean();
    mark(0);
    await settle();
    expect(native.backend.kvWrite).toHaveBeenCalledTimes(1);
    for (let i = 1; i <= 10; i++) {
      mark(i);
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(native.backend.kvWrite).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(native.backend.kvWrite).toHaveBeenCalledTimes(2);
    const copy = JSON.parse(recoveryValue()!);
    expect(copy).toMatchObject({ path: PATH, name: "Trip", savedAt: Date.now() });
    expect(parse_project(copy.json).markers).toHaveLength(11);

    await m.driver.saveCurrentProject();
    await settle();
    expect(recoveryValue()).toBe("");
  });

  it.each([
    ["a save finishes", () => m.driver.saveCurrentProject(), ""],
    ["the project is closed", async () => m.store.closeProject(), ""],
    ["a save finishes and the copy's write fails", () => m.driver.saveCurrentProject(), "older"],
  ])("withdraws the first copy when %s while it is still being written", async (_what, turnClean, left) => {
    native.state.kv.set("recovery", "older");
    let release!: () => void;
    native.backend.kvWrite.mockImplementationOnce(async (name, text) => {
      await new Promise<void>((done) => (release = done));
      if (left === "older") throw { code: "io", message: "disk full" };
      native.state.kv.set(name, text);
      return null;
    });
    openClean();
    mark(1);
    await settle();
    expect(native.backend.kvWrite).toHaveBeenCalledTimes(1);
    await turnClean();
    await settle();
    expect(recoveryValue()).toBe("older");
    release();
    await settle();
    expect(recoveryValue()).toBe(left);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(recoveryValue()).toBe(left);
  });

  it.each([
    ["answers", true],
    ["fails to start", false],
  ])("stores the copies and saves the worker makes, or the page's own when the worker %s", async (_what, works) => {
    // A worker in the test's own thread, sent what the page sends: the same texts as the
    // page's, or an error event.
    class FakeWorker extends EventTarget {
      answer = writesWorker();
      postMessage(request: WriteRequest) {
        const copy = structuredClone(request);
        setTimeout(() => {
          if (works) this.dispatchEvent(new MessageEvent("message", { data: this.answer(copy) }));
          else this.dispatchEvent(new Event("error"));
        }, 0);
      }
      terminate() {}
    }
    vi.stubGlobal("Worker", FakeWorker);
    openClean();
    const editedAt = Date.now();
    for (let i = 0; i < 3; i++) {
      mark(i);
      // The worker's answer comes on a timer of its own; each later copy sends only changes.
      await vi.advanceTimersByTimeAsync(4_000);
      const copy = JSON.parse(recoveryValue()!);
      expect(copy).toMatchObject({ path: PATH, name: "Trip", savedAt: editedAt + 4_000 * i });
      expect(copy.json).toBe(serialize_project(editor().project!));
    }
    expect(native.backend.kvWriteEncoded).toHaveBeenCalledTimes(works ? 3 : 0);
    expect(native.backend.kvWrite).toHaveBeenCalledTimes(works ? 0 : 3);
    const saved = m.driver.saveCurrentProject();
    await vi.advanceTimersByTimeAsync(10);
    await saved;
    expect(native.backend.saveProjectEncoded).toHaveBeenCalledTimes(works ? 1 : 0);
    expect(parse_project(native.state.files.get(PATH)!).markers).toHaveLength(3);
    expect(m.store.isDirty()).toBe(false);
    // A failed write counts as failed, as on the page's thread.
    native.state.kvWriteFails = true;
    mark(9);
    const secured = m.recovery.secureRecoveryCopy();
    await vi.advanceTimersByTimeAsync(10);
    expect(await secured).toBe(false);
  });

  it("leaves another run's copy alone when this run never wrote one", async () => {
    native.state.kv.set("recovery", "older");
    openClean();
    mark(1);
    await m.driver.saveCurrentProject();
    m.prefs.set_pref("recoveryCopy", false);
    await settle();
    expect(recoveryValue()).toBe("older");
  });

  it.each([
    ["no value", undefined, null],
    ["the empty text", "", null],
    ["text that is not JSON", "{", null],
    ["a json member that is not a project", JSON.stringify({ json: "{}", savedAt: 1 }), null],
    ["a savedAt that is not a number", JSON.stringify({ json: serialize_project(new_project({ name: "A" })), savedAt: "1" }), null],
    [
      "a copy without name or path",
      JSON.stringify({ json: serialize_project(new_project({ name: "A" })), savedAt: 5 }),
      { name: "Untitled", path: null, savedAt: 5 },
    ],
  ])("reads %s", async (_what, stored, offer) => {
    if (stored !== undefined) native.state.kv.set("recovery", stored);
    await m.recovery.loadRecoveryOffer();
    const got = m.recovery.recoveryOffer.getState().offer;
    if (offer === null) expect(got).toBeNull();
    else expect(got).toMatchObject(offer);
  });

  it("restores a copy as one undoable step, dirty, and saves it to its path after autosaveSeconds", async () => {
    const stored = add_marker(new_project({ name: "Trip" }), 2);
    const json = serialize_project(stored);
    native.state.kv.set("recovery", JSON.stringify({ path: PATH, name: "Trip", savedAt: 1, json }));
    await m.recovery.loadRecoveryOffer();
    await m.recovery.restoreRecoveryCopy();
    expect(m.screen.useScreen.getState().screen).toBe("editor");
    expect(m.recovery.recoveryOffer.getState().offer).toBeNull();
    expect(toastTexts()).toContain("success: Restored the changes to \u2068Trip\u2069.");
    expect(editor()).toMatchObject({ path: PATH, undoLabel: "Restore unsaved changes" });
    expect(m.store.isDirty()).toBe(true);
    m.store.undo();
    expect(serialize_project(editor().project!)).toBe(json);
    m.store.redo();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(native.state.saves).toEqual([PATH]);
  });

  it.each([
    ["answers", ["asset_1"], ["asset_1"]],
    ["fails", null, []],
  ])("grants the restored copy's media before it opens, and marks the missing, when the check %s", async (_what, answer, missing) => {
    const stored = new_project({ name: "Trip" });
    const json = serialize_project(stored);
    native.state.missing = answer;
    native.backend.checkProjectAssets.mockImplementationOnce(async (text: string) => {
      // Before the editor asks for the media's pictures.
      expect(editor().project).toBeNull();
      expect(text).toBe(json);
      if (answer === null) throw { code: "io", message: "no answer" };
      return answer;
    });
    native.state.kv.set("recovery", JSON.stringify({ path: null, name: "Trip", savedAt: 1, json }));
    await m.recovery.loadRecoveryOffer();
    await m.recovery.restoreRecoveryCopy();
    expect(native.backend.checkProjectAssets).toHaveBeenCalledTimes(1);
    expect(editor()).toMatchObject({ path: null, missing, undoLabel: "Restore unsaved changes" });
    expect(m.store.isDirty()).toBe(true);
  });

  it("sets aside a copy that cannot be opened", async () => {
    m.recovery.recoveryOffer.setState({ offer: { path: null, name: "X", savedAt: 1, json: "{" } });
    native.state.kv.set("recovery", "something");
    await m.recovery.restoreRecoveryCopy();
    expect(toastTexts()).toEqual(["error: That copy can't be opened. It has been set aside."]);
    expect(recoveryValue()).toBe("");
    expect(editor().project).toBeNull();
  });
});

describe("before the window closes", () => {
  beforeEach(async () => {
    // Neither the autosave nor a focus loss saves by chance here.
    m.prefs.set_pref("autosaveSeconds", 300);
    m.prefs.set_pref("saveOnBlur", false);
    stops.push(m.driver.finishOnClose());
    await settle();
  });

  const askToClose = async () => {
    native.state.onClose!(null);
    await vi.waitFor(() => expect(native.state.atClose).not.toBeNull());
  };
  const markersIn = (json: string | undefined) => (json === undefined ? undefined : parse_project(json).markers.length);
  const copiedMarkers = (value: string | undefined) => (value ? markersIn(JSON.parse(value).json) : value);

  it.each([
    ["a project with a file: saved, its copy withdrawn", PATH, false, { file: 3, copy: "" }],
    ["a project without a file: its copy written at once with the newest state", null, false, { file: undefined, copy: 3 }],
    ["a project whose save fails: its copy written at once", PATH, true, { file: undefined, copy: 3 }],
  ])("finishes %s, then lets the window go", async (_what, path, fails, want) => {
    openClean(path);
    if (fails) native.state.saveError = { code: "io", message: "Fennlow couldn't write that file." };
    // The first edit is copied at once; the next two fall within the copy's 4 s.
    mark(1);
    await settle();
    mark(2);
    await vi.advanceTimersByTimeAsync(1_000);
    mark(3);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(copiedMarkers(recoveryValue())).toBe(1);
    await askToClose();
    const { files, kv } = native.state.atClose!;
    expect(markersIn(files.get(PATH))).toBe(want.file);
    expect(copiedMarkers(kv.get("recovery"))).toBe(want.copy);
    expect(native.backend.pickSaveProject).not.toHaveBeenCalled();
    expect(native.state.calls).toEqual(["close window"]);
  });

  it("waits for a save that runs, then saves the edit made meanwhile", async () => {
    openClean();
    let release!: () => void;
    native.backend.saveProject.mockImplementationOnce(async (target: string, json: string) => {
      await new Promise<void>((done) => (release = done));
      native.state.files.set(target, json);
      return { path: target, id: "", name: "", modified: "" };
    });
    mark(1);
    const running = m.driver.saveCurrentProject();
    await settle();
    mark(2);
    native.state.onClose!(null);
    await settle();
    expect(native.state.atClose).toBeNull();
    release();
    await running;
    await vi.waitFor(() => expect(native.state.atClose).not.toBeNull());
    expect(markersIn(native.state.atClose!.files.get(PATH))).toBe(2);
  });

  it("lets the window go at once with nothing to save", async () => {
    openClean();
    await askToClose();
    expect(native.backend.saveProject).not.toHaveBeenCalled();
    expect(native.backend.kvWrite).not.toHaveBeenCalled();
  });

  /** A key press as the window's web view hands it to the page. */
  const press = (
    key: string,
    mods: { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean; metaKey?: boolean; keyCode?: number } = {},
  ) => {
    const event = Object.assign(new Event("keydown", { cancelable: true }), {
      key,
      keyCode: 0,
      ctrlKey: false,
      altKey: false,
      shiftKey: false,
      metaKey: false,
      ...mods,
    });
    window.dispatchEvent(event);
    return event;
  };
  const MARK = { ctrlKey: true, altKey: true, shiftKey: true };

  /** Waits (the page's clock running a millisecond a look) until the page has let the window go. */
  const closed = () => vi.waitFor(() => expect(native.state.atClose).not.toBeNull(), { timeout: 20_000, interval: 1 });

  // WebKitGTK names F24 "Unidentified" and gives only its key code.
  const GTK_MARK = { ...MARK, keyCode: 135 };
  it.each([
    ["the input mark, then goes at once", "F24", MARK, false],
    ["the input mark as the desktop window's web view gives it, then goes at once", "Unidentified", GTK_MARK, false],
    ["F24 without Ctrl, Alt and Shift (no mark) until its bound is over", "F24", {}, true],
    ["the mark the window sends before a click (F23) until its bound is over", "Unidentified", { ...MARK, keyCode: 134 }, true],
  ])("with keys still on their way, waits for %s", async (_what, key, mods, bound) => {
    openClean();
    mark(1);
    const asked = Date.now();
    native.state.onClose!({ inputMark: true });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(native.state.atClose).toBeNull();
    // A key the window took before the close reaches the page only now, then what follows it.
    mark(2);
    press(key, mods);
    await closed();
    expect(native.state.closedAt - asked >= m.driver.INPUT_MARK_WAIT_MS).toBe(bound);
    expect(markersIn(native.state.atClose!.files.get(PATH))).toBe(2);
  });

  // Left unhandled: the web view hands them back to the window, which lets a click after typing go then.
  it("takes the window's marks for itself: no shortcut sees them, and they stay unhandled", async () => {
    openClean();
    const others: string[] = [];
    window.addEventListener("keydown", (e) => others.push((e as KeyboardEvent).key));
    for (const event of [
      press("F24", MARK),
      press("Unidentified", GTK_MARK),
      press("F23", MARK),
      press("Unidentified", { ...MARK, keyCode: 134 }),
    ]) {
      expect(event.defaultPrevented).toBe(false);
    }
    press("F24");
    expect(others).toEqual(["F24"]);
  });

  it("a mark that came before the close request lets the window go at once", async () => {
    openClean();
    mark(1);
    press("F24", MARK);
    const asked = Date.now();
    native.state.onClose!({ inputMark: true });
    await closed();
    expect(native.state.closedAt - asked).toBeLessThan(m.driver.INPUT_MARK_WAIT_MS);
    expect(markersIn(native.state.atClose!.files.get(PATH))).toBe(1);
  });

  it("never waits longer than its bound for a mark that does not come", async () => {
    openClean();
    mark(1);
    native.state.onClose!({ inputMark: true });
    await vi.advanceTimersByTimeAsync(m.driver.INPUT_MARK_WAIT_MS - 1);
    expect(native.state.atClose).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await closed();
    expect(markersIn(native.state.atClose!.files.get(PATH))).toBe(1);
  });
});

describe("signing out", () => {
  beforeEach(() => {
    const user = { sub: "s1", accountId: "acc-1", email: "ada@example.com", name: "Ada", picture: null };
    m.account.accountStore.setState({ phase: "ready", user, error: null });
    openClean();
    m.screen.useScreen.getState().go("editor");
    mark(1);
  });

  it("saves and closes the open project first, so the next account starts at Home", async () => {
    await m.account.sign_out_all();
    expect(parse_project(native.state.files.get(PATH)!).markers).toHaveLength(1);
    expect(editor().project).toBeNull();
    expect(m.screen.useScreen.getState().screen).toBe("home");
    expect(m.account.accountStore.getState()).toMatchObject({ phase: "welcome", user: null });
    expect(native.state.calls).toEqual(["sign out"]);
  });

  it("keeps the project and the account when the save fails", async () => {
    native.state.saveError = { code: "io", message: "Fennlow couldn't write that file." };
    await m.account.sign_out_all();
    expect(editor().project?.markers).toHaveLength(1);
    expect(m.screen.useScreen.getState().screen).toBe("editor");
    expect(m.account.accountStore.getState().phase).toBe("ready");
    expect(native.state.calls).toEqual([]);
  });
});

describe("assistant calls", () => {
  // A project action shows its failure as a toast; the assistant's call answers that sentence
  // rather than the project that stayed open.
  it.each([
    ["project.open", "a file that is not a project", { path: "/etc/passwd" }],
    ["project.open", "a missing project file", { path: "/videos/Fennlow/Gone.fennlow" }],
    ["project.save", "a save the disk refuses", {}],
    ["project.new", "no file for the new project", { name: "Holiday" }],
  ])("%s with %s answers the sentence the user was shown", async (method, _what, params) => {
    const { createMethods, runMethod } = await import("../src/assistant/methods");
    const { editorPort } = await import("../src/assistant/bridge");
    native.state.files.set("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    native.state.saveError = { code: "io", message: "No room on the disk." };
    native.backend.newProjectPath.mockRejectedValueOnce({ code: "io", message: "The projects folder can't be written." });
    openClean();
    mark(1);
    m.screen.useScreen.getState().go("editor");
    const answer = await runMethod(createMethods(editorPort), method, params);
    const shown = toastTexts().filter((t) => t.startsWith("error: "));
    expect(shown).toHaveLength(1);
    expect(answer).toEqual({ ok: false, error: shown[0].slice("error: ".length) });
    expect(editor().project?.name).toBe("Trip");
  });

  it("answers that another project is opening rather than the one open", async () => {
    const { createMethods, runMethod } = await import("../src/assistant/methods");
    const { editorPort } = await import("../src/assistant/bridge");
    openClean();
    m.screen.useScreen.getState().go("editor");
    let answer: unknown;
    await m.driver.withOpeningKey("drive:1", async () => {
      answer = await runMethod(createMethods(editorPort), "project.open", { path: "/other.fennlow" });
    });
    expect(answer).toEqual({ ok: false, error: m.driver.ANOTHER_OPENING });
  });
});

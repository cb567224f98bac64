import { beforeEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({
  invoke: vi.fn(async (command: string, _args?: unknown, _options?: unknown): Promise<unknown> =>
    command === "media_base" ? "http://127.0.0.1:4100/t0k3n/" : null,
  ),
  convertFileSrc: vi.fn((path: string) => `shell-file:${path}`),
}));

vi.mock("../src/shell", () => ({
  invoke: shell.invoke,
  listen: vi.fn(async () => () => undefined),
  convertFileSrc: shell.convertFileSrc,
  getCurrentWindow: () => ({ setTheme: vi.fn(), setFullscreen: vi.fn() }),
  getCurrentWebview: () => ({ onDragDropEvent: vi.fn() }),
}));

const { backend, fileUrlFor, mediaBase } = await import("../src/backend/backend");

beforeEach(() => shell.invoke.mockClear());

const lastCall = () => shell.invoke.mock.calls.at(-1)!;

describe("file URLs", () => {
  it("reads the media base once, while the module loads", () => {
    expect(mediaBase).toBe("http://127.0.0.1:4100/t0k3n/");
    backend.fileSrc("/a.mp4");
    expect(shell.invoke).not.toHaveBeenCalled();
  });

  it.each([
    ["/home/ana/Videos/clip.mp4", "L2hvbWUvYW5hL1ZpZGVvcy9jbGlwLm1wNA"],
    ["/home/ana/Vidéos/été ☀.mov", "L2hvbWUvYW5hL1ZpZMOpb3Mvw6l0w6kg4piALm1vdg"],
    // Bytes 0xfb 0xff give "+" and "/" in standard base64.
    ["/x/\u{fbff}?>", "L3gv76-_Pz4"],
  ])("encodes %s as base64url of its UTF-8 bytes", (path, encoded) => {
    const url = backend.fileSrc(path);
    expect(url).toBe(`http://127.0.0.1:4100/t0k3n/${encoded}`);
    expect(url.slice(mediaBase!.length)).not.toMatch(/[+/=]/);
    const bytes = Uint8Array.from(atob(encoded.replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe(path);
  });

  it("uses the shell's URL when there is no media base", () => {
    expect(fileUrlFor(null, "/a b.png", (p) => `shell:${p}`)).toBe("shell:/a b.png");
  });

  it("readFile fetches the shell's URL, never the media server's, and reports a missing file", async () => {
    const fetchMock = vi.fn(async () => new Response("nope", { status: 404 }));
    vi.stubGlobal("fetch", fetchMock);
    await expect(backend.readFile("/gone.png")).rejects.toEqual({ code: "not_found", message: "That file is missing." });
    expect(fetchMock).toHaveBeenCalledWith("shell-file:/gone.png");
    fetchMock.mockResolvedValueOnce(new Response(new Uint8Array([1, 2, 3])));
    expect([...(await backend.readFile("/ok.png"))]).toEqual([1, 2, 3]);
    vi.unstubAllGlobals();
  });
});

describe("openUrl", () => {
  it.each(["http://example.com/", "file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com", " https://x.org", ""])(
    "refuses %j without calling the shell",
    async (url) => {
      await expect(backend.openUrl(url)).rejects.toEqual({ code: "invalid", message: "Only secure links open." });
      expect(shell.invoke).not.toHaveBeenCalled();
    },
  );

  it("passes a secure link to the shell's opener", async () => {
    await backend.openUrl("https://fennlow.example/help");
    expect(lastCall()).toEqual(["plugin:opener|open_url", { url: "https://fennlow.example/help" }]);
  });
});

describe("command methods", () => {
  const METHODS = [
    "controlReply",
    "controlSetEnabled",
    "mcpSetup",
    "installClaudeExtension",
    "relayCode",
    "relayStatus",
    "relayDisconnect",
    "pickMedia",
    "pickRelink",
    "pickSubtitles",
    "probeMedia",
    "importMedia",
    "posterFrame",
    "filmstrip",
    "waveform",
    "makeProxy",
    "cancelJob",
    "detectEncoders",
    "detectFilters",
    "decodePcm",
    "readLut",
    "pickLut",
    "pickExportPath",
    "writeExportCredits",
    "pickFolder",
    "cacheSizes",
    "clearCache",
    "revealFolder",
    "exportTempDir",
    "removeExportTempDir",
    "writeOverlayPng",
    "startExport",
    "revealPath",
    "pickProject",
    "pickSaveProject",
    "newProjectPath",
    "openProject",
    "saveProject",
    "saveProjectThumb",
    "recentProjects",
    "forgetRecent",
    "takePendingOpen",
    "deviceInfo",
    "restoreSession",
    "signIn",
    "signOut",
    "accountCheck",
    "accountDelete",
    "accountConfig",
    "accountPassword",
    "accountForgot",
    "windowReady",
    "clientId",
    "driveList",
    "driveUsage",
    "driveGetText",
    "drivePutText",
    "driveDelete",
    "driveUpload",
    "driveDownloadMedia",
    "librarySources",
    "libraryAddFolder",
    "libraryRemoveFolder",
    "libraryQuery",
    "libraryThumbnails",
    "libraryDetails",
    "libraryUse",
    "photosAccess",
    "photosRequest",
    "photosAlbums",
    "httpGetJson",
    "siteUrl",
    "stockDownload",
    "linkDownload",
    "stockPreview",
    "kvRead",
    "kvWrite",
    "fontsImported",
    "fontsImport",
    "fontsImportFolder",
    "fontsRemove",
    "fontsSystem",
    "fontsourceFetch",
    "pickAudio",
    "musicMetadata",
    "settingsGet",
    "notificationsSet",
    "mediaInfo",
    "mediaKeyframes",
    "convertAdd",
    "convertList",
    "convertPause",
    "convertResume",
    "convertCancel",
    "convertHold",
    "convertSetConcurrency",
    "convertClear",
    "convertRemove",
    "convertPickFolder",
    "convertPickSubtitles",
    "convertReveal",
    "convertOpen",
    "menuSet",
    "menuUpdate",
    "saveTextFile",
    "pickTextFile",
    "checkProjectAssets",
  ];

  it("has one method per command, calling it by its own name", async () => {
    expect(METHODS).toHaveLength(107);
    expect(Object.keys(backend)).toHaveLength(134);
    for (const method of METHODS) {
      shell.invoke.mockResolvedValueOnce(new ArrayBuffer(0));
      await (backend as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method]("a", "b", new Uint8Array());
      expect(lastCall()[0]).toBe(method.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`));
    }
  });

  it.each([
    [
      "posterFrame with pixels 0",
      () => backend.posterFrame("/v.mp4", "video", 90, 0),
      { path: "/v.mp4", kind: "video", height: 90, pixels: null },
    ],
    [
      "posterFrame with pixels",
      () => backend.posterFrame("/v.mp4", "video", 90, 4000),
      { path: "/v.mp4", kind: "video", height: 90, pixels: 4000 },
    ],
    [
      "pickExportPath without a folder",
      () => backend.pickExportPath("Clip", "mp4"),
      { defaultName: "Clip", extension: "mp4", directory: null },
    ],
    [
      "saveTextFile",
      () => backend.saveTextFile("Notes", "txt", "hi"),
      { defaultName: "Notes", extension: "txt", text: "hi", directory: null },
    ],
    [
      "accountPassword without a name",
      () => backend.accountPassword(false, "a@b.c", "pw"),
      { signup: false, email: "a@b.c", password: "pw", name: null },
    ],
    ["a command without arguments", () => backend.recentProjects(), {}],
  ])("%s sends its arguments by name", async (_what, run, sent) => {
    await run();
    expect(lastCall()[1]).toEqual(sent);
  });

  it("decodePcm sends absent options as null and answers floats", async () => {
    shell.invoke.mockResolvedValueOnce(new Float32Array([0.5, -0.25]).buffer);
    const samples = await backend.decodePcm("/a.wav", 48000);
    expect(lastCall()[1]).toEqual({ path: "/a.wav", sampleRate: 48000, start: null, duration: null, channels: null });
    expect([...samples]).toEqual([0.5, -0.25]);
  });

  it.each([
    [undefined, { path: "/a.mp4", count: 10, height: 220 }],
    [true, { path: "/a.mp4", count: 10, height: 220, pictures: true }],
  ])("filmstrip asks for the pictures themselves only when told (%s)", async (pictures, sent) => {
    shell.invoke.mockResolvedValueOnce(new TextEncoder().encode("[]").buffer);
    await backend.filmstrip("/a.mp4", 10, 220, pictures);
    expect(lastCall().slice(0, 2)).toEqual(["filmstrip", sent]);
  });

  it("sends picture bytes as the body with their headers", async () => {
    const bytes = new Uint8Array([137, 80, 78, 71]);
    await backend.writeOverlayPng("/tmp/job", "title.png", bytes);
    expect(lastCall()).toEqual(["write_overlay_png", bytes, { headers: { "x-dir": "/tmp/job", "x-name": "title.png" } }]);
    await backend.saveProjectThumb("p_1", bytes);
    expect(lastCall()).toEqual(["save_project_thumb", bytes, { headers: { "x-project": "p_1" } }]);
  });

  it("rejects with the failure value as it arrived", async () => {
    shell.invoke.mockRejectedValueOnce("Command recent_projects not found");
    await expect(backend.recentProjects()).rejects.toBe("Command recent_projects not found");
    const failure = { code: "io", message: "Fennlow couldn't read or write a file: permission denied" };
    shell.invoke.mockRejectedValueOnce(failure);
    await expect(backend.forgetRecent("/p.fennlow")).rejects.toBe(failure);
  });
});

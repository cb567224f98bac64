// The page's one client of the native side: a method per command and event,
// file URLs, and the few page services that need the shell. It adds no
// timeouts, retries or caching: each method returns the promise of its call.
import {
  convertFileSrc,
  getCurrentWebview,
  getCurrentWindow,
  invoke,
  listen,
  type InvokeArgs,
  type InvokeOptions,
  type UnlistenFn,
} from "../shell";
import { base64url, EncodedJson } from "../shell/transport";
import { appError } from "./errors";
import type { CloseRequest, RecentProject } from "./types";

export { invoke, listen, type InvokeArgs, type InvokeOptions, type UnlistenFn };

type Json = unknown;
type Handler<T> = (payload: T) => void;

/** The media server's base, read once while this module loads; null means the shell serves files. */
async function readMediaBase(): Promise<string | null> {
  try {
    const base = await invoke<unknown>("media_base");
    return typeof base === "string" && base !== "" ? base : null;
  } catch {
    return null;
  }
}
export const mediaBase: string | null = await readMediaBase();

/** The URL of a local file: the media server's when it has a base, else the shell's. */
export function fileUrlFor(base: string | null, path: string, shellUrl: (path: string) => string): string {
  return base === null ? shellUrl(path) : base + base64url(path);
}

const call = <T = Json>(command: string, args: InvokeArgs = {}, options?: InvokeOptions) => invoke<T>(command, args, options);

const on =
  <T = Json>(event: string) =>
  (handler: Handler<T>): Promise<UnlistenFn> =>
    listen<T>(event, (e) => handler(e.payload));

function onDragHover(handler: (hovering: boolean) => void): Promise<UnlistenFn> {
  // One shell subscription carries the four drag-and-drop notifications.
  return getCurrentWebview().onDragDropEvent((e) => handler(e.type === "enter" || e.type === "over"));
}

export const backend = {
  controlReply: (id: string, answer: Json) => call<null>("control_reply", { id, answer }),
  controlSetEnabled: (on: boolean) => call<null>("control_set_enabled", { on }),
  mcpSetup: () => call<{ script: string | null; mcpb: string | null }>("mcp_setup"),
  installClaudeExtension: () => call<null>("install_claude_extension"),
  relayCode: () => call<{ code: string }>("relay_code"),
  relayStatus: () => call<boolean>("relay_status"),
  relayDisconnect: () => call<null>("relay_disconnect"),
  pickMedia: () => call<string[]>("pick_media"),
  pickRelink: (name: string) => call<string | null>("pick_relink", { name }),
  pickSubtitles: () => call<{ name: string; text: string } | null>("pick_subtitles"),
  probeMedia: (paths: string[]) => call<Json[]>("probe_media", { paths }),
  importMedia: (batch: string, paths: string[], posterHeight?: number | null) =>
    call<Json[]>("import_media", { batch, paths, posterHeight: posterHeight ?? null }),
  posterFrame: (path: string, kind: string, height: number, pixels?: number | null) =>
    call<string | null>("poster_frame", { path, kind, height, pixels: pixels || null }),
  /** The strip's frame paths, or with `pictures` the frames themselves as data: URLs. */
  filmstrip: (path: string, count: number, height: number, pictures?: boolean) =>
    call<string[]>("filmstrip", pictures ? { path, count, height, pictures } : { path, count, height }),
  waveform: (path: string, peaksPerSecond: number) => call<number[]>("waveform", { path, peaksPerSecond }),
  makeProxy: (assetId: string, path: string) => call<string>("make_proxy", { assetId, path }),
  cancelJob: (id: string) => call<boolean>("cancel_job", { id }),
  detectEncoders: () => call<string[]>("detect_encoders"),
  detectFilters: () => call<string[]>("detect_filters"),
  decodePcm: async (
    path: string,
    sampleRate: number,
    options: { start?: number; duration?: number; channels?: number; planar?: boolean } = {},
  ): Promise<Float32Array<ArrayBuffer>> => {
    const bytes = await call<ArrayBuffer>("decode_pcm", {
      path,
      sampleRate,
      start: options.start ?? null,
      duration: options.duration ?? null,
      channels: options.channels ?? null,
      ...(options.planar ? { planar: true } : {}),
    });
    return new Float32Array(bytes);
  },
  readLut: (path: string) => call<string>("read_lut", { path }),
  pickLut: () => call<string | null>("pick_lut"),
  pickExportPath: (defaultName: string, extension: string, directory?: string | null) =>
    call<string | null>("pick_export_path", { defaultName, extension, directory: directory ?? null }),
  writeExportCredits: (output: string, text: string) => call<string>("write_export_credits", { output, text }),
  pickFolder: (title: string) => call<string | null>("pick_folder", { title }),
  cacheSizes: () => call<CacheSizes>("cache_sizes"),
  clearCache: () => call<CacheSizes>("clear_cache"),
  revealFolder: (which: "cache" | "projects") => call<null>("reveal_folder", { which }),
  exportTempDir: () => call<string>("export_temp_dir"),
  removeExportTempDir: (dir: string) => call<null>("remove_export_temp_dir", { dir }),
  writeOverlayPng: (dir: string, name: string, bytes: Uint8Array) =>
    call<string>("write_overlay_png", bytes, { headers: { "x-dir": dir, "x-name": name } }),
  startExport: (jobId: string, job: Json, tempDir?: string | null) =>
    call<string>("start_export", { jobId, job, tempDir: tempDir ?? null }),
  revealPath: (path: string) => call<null>("reveal_path", { path }),
  pickProject: () => call<string | null>("pick_project"),
  pickSaveProject: (name: string) => call<string | null>("pick_save_project", { name }),
  newProjectPath: (name: string) => call<string>("new_project_path", { name }),
  openProject: (path: string) => call<{ path: string; json: string; missing: string[] }>("open_project", { path }),
  /** The same answer as its bytes, to be read off the page's thread (`readOpenedProject`). */
  openProjectBytes: (path: string) => call<ArrayBuffer>("open_project", { path }, { raw: true }),
  checkProjectAssets: (json: string) => call<string[]>("check_project_assets", { json }),
  saveProject: (path: string, json: string) => call<RecentProject>("save_project", { path, json }),
  /** `save_project` with its arguments ({ path, json }) already encoded as JSON. */
  saveProjectEncoded: (args: Uint8Array | Blob) => call<RecentProject>("save_project", new EncodedJson(args)),
  saveProjectThumb: (projectId: string, bytes: Uint8Array) =>
    call<string>("save_project_thumb", bytes, { headers: { "x-project": projectId } }),
  recentProjects: () => call<RecentProject[]>("recent_projects"),
  forgetRecent: (path: string) => call<RecentProject[]>("forget_recent", { path }),
  takePendingOpen: () => call<string[]>("take_pending_open"),
  deviceInfo: () => call<{ deviceId: string; name: string; platform: string }>("device_info"),
  restoreSession: () => call<Json>("restore_session"),
  signIn: () => call<Json>("sign_in"),
  signOut: () => call<null>("sign_out"),
  accountCheck: () => call<Json>("account_check"),
  accountDelete: () => call<null>("account_delete"),
  accountConfig: () => call<Json>("account_config"),
  accountPassword: (signup: boolean, email: string, password: string, name?: string | null) =>
    call<Json>("account_password", { signup, email, password, name: name ?? null }),
  accountForgot: (email: string) => call<null>("account_forgot", { email }),
  windowReady: () => call<null>("window_ready"),
  clientId: () => call<string>("client_id"),
  driveList: (prefix: string) => call<{ files: Json[] }>("drive_list", { prefix }),
  driveUsage: () => call<Json>("drive_usage"),
  driveGetText: (path: string) => call<{ text: string; etag: string | null }>("drive_get_text", { path }),
  /** The service's answer as it came; its "etag" is the stored file's new etag. */
  drivePutText: (path: string, text: string, ifMatch?: string | null) =>
    call<Json>("drive_put_text", { path, text, ifMatch: ifMatch ?? null }),
  driveDelete: (path: string) => call<{ status: number; body: Json }>("drive_delete", { path }),
  driveUpload: (transferId: string, path: string, src: string, ifMatch?: string | null) =>
    call<Json>("drive_upload", { transferId, path, src, ifMatch: ifMatch ?? null }),
  driveDownloadMedia: (transferId: string, projectId: string, path: string) =>
    call<string>("drive_download_media", { transferId, projectId, path }),
  librarySources: () => call<Json[]>("library_sources"),
  libraryAddFolder: () => call<Json>("library_add_folder"),
  libraryRemoveFolder: (id: string) => call<null>("library_remove_folder", { id }),
  libraryQuery: (sourceId: string, query: Json, thumbHeight?: number | null) =>
    call<{ items: Json[]; nextCursor: Json; total: number }>("library_query", {
      sourceId,
      query,
      thumbHeight: thumbHeight ?? null,
    }),
  libraryThumbnails: (sourceId: string, ids: string[], height: number, batch?: string) =>
    call<(Json | null)[]>("library_thumbnails", batch === undefined ? { sourceId, ids, height } : { sourceId, ids, height, batch }),
  libraryDetails: (sourceId: string, ids: string[]) => call<Json[]>("library_details", { sourceId, ids }),
  libraryUse: (sourceId: string, ids: string[], liveVideo?: boolean | null) =>
    call<Json[]>("library_use", { sourceId, ids, liveVideo: liveVideo ?? null }),
  photosAccess: () => call<string>("photos_access"),
  photosRequest: () => call<string>("photos_request"),
  photosAlbums: () => call<Json[]>("photos_albums"),
  httpGetJson: (url: string) => call<{ status: number; body: Json }>("http_get_json", { url }),
  siteUrl: () => call<string>("site_url"),
  stockDownload: (transferId: string, file: Json) => call<string>("stock_download", { transferId, file }),
  linkDownload: (transferId: string, url: string) => call<string>("link_download", { transferId, url }),
  stockPreview: (url: string) => call<string>("stock_preview", { url }),
  kvRead: (name: string) => call<string | null>("kv_read", { name }),
  kvWrite: (name: string, text: string) => call<null>("kv_write", { name, text }),
  /** `kv_write` with its arguments ({ name, text }) already encoded as JSON. */
  kvWriteEncoded: (args: Uint8Array | Blob) => call<null>("kv_write", new EncodedJson(args)),
  fontsImported: () => call<Json[]>("fonts_imported"),
  fontsImport: () => call<Json[]>("fonts_import"),
  fontsImportFolder: () => call<Json[]>("fonts_import_folder"),
  fontsRemove: (id: string) => call<Json[]>("fonts_remove", { id }),
  fontsSystem: () => call<string[]>("fonts_system"),
  fontsourceFetch: (url: string) => call<string>("fontsource_fetch", { url }),
  pickAudio: () => call<string[]>("pick_audio"),
  musicMetadata: (paths: string[]) => call<Json[]>("music_metadata", { paths }),
  settingsGet: () =>
    call<{ notifications: boolean; releaseApi?: string; projectsDir?: string; cacheDir?: string; dataDir?: string }>("settings_get"),
  notificationsSet: (enabled: boolean) => call<{ notifications: boolean }>("notifications_set", { enabled }),
  mediaInfo: (path: string) => call<{ probe: Json; keyframes: number[]; openKeyframes?: number[]; size: number }>("media_info", { path }),
  /** The picture's keyframes over a time range, or with "sound" the sound's packets. */
  mediaKeyframes: (path: string, from: number, to: number, stream: "picture" | "sound" = "picture") =>
    call<{ keyframes: number[]; openKeyframes?: number[] }>("media_keyframes", { path, from, to, stream }),
  convertAdd: (jobs: Json[]) => call<Json[]>("convert_add", { jobs }),
  convertList: () => call<Json[]>("convert_list"),
  convertPause: (id: string) => call<null>("convert_pause", { id }),
  convertResume: (id: string) => call<null>("convert_resume", { id }),
  convertCancel: (id: string) => call<null>("convert_cancel", { id }),
  convertHold: (held: boolean) => call<null>("convert_hold", { held }),
  convertSetConcurrency: (n: number) => call<number>("convert_set_concurrency", { n }),
  convertClear: () => call<Json[]>("convert_clear"),
  convertRemove: (id: string) => call<null>("convert_remove", { id }),
  convertPickFolder: () => call<string | null>("convert_pick_folder"),
  convertPickSubtitles: () => call<string | null>("convert_pick_subtitles"),
  convertReveal: (id: string) => call<null>("convert_reveal", { id }),
  convertOpen: (id: string) => call<null>("convert_open", { id }),
  menuSet: (menus: Json[]) => call<null>("menu_set", { menus }),
  menuUpdate: (items: Json[]) => call<null>("menu_update", { items }),
  saveTextFile: (defaultName: string, extension: string, text: string) =>
    call<string | null>("save_text_file", { defaultName, extension, text, directory: null }),
  pickTextFile: (extensions: string[]) => call<{ name: string; text: string } | null>("pick_text_file", { extensions }),

  onControlCall: on<{ id: string; method: string; params: Json }>("control-call"),
  onRelayCode: on<{ code: string; expiresIn?: number }>("relay-code"),
  onLibraryProgress: on<{ sourceId: string; found: number; complete: boolean }>("library-progress"),
  onLibraryChanged: on<string>("library-changed"),
  onLibraryUseProgress: on<{ id: string; fraction: number }>("library-use-progress"),
  onLibraryThumbnail: on<{ batch: string; index: number; thumbnail: string | null }>("library-thumbnail"),
  onProxyProgress: on<{ assetId: string; fraction: number }>("proxy-progress"),
  onExportProgress: on<{ jobId: string; fraction: number; outTime: number; speed: number; eta: number }>("export-progress"),
  onTransfer: on<{ id: string; done: number; total: number }>("transfer-progress"),
  onMediaDropped: on<{ paths: string[]; x: number; y: number }>("media-dropped"),
  onMediaProbed: on<{ batch: string; index: number; item: Json }>("media-probed"),
  onMediaPoster: on<{ batch: string; hash: string; path: string }>("media-poster"),
  onOpenProject: on<string>("open-project"),
  onConvertProgress: on<Json>("convert-progress"),
  onMenu: on<string>("menu"),
  onCloseRequested: on<CloseRequest | null>("close-requested"),

  fileSrc: (path: string) => fileUrlFor(mediaBase, path, convertFileSrc),
  readFile: async (path: string): Promise<Uint8Array> => {
    // Always the shell's own URL: the media server is only for playing media.
    const response = await fetch(convertFileSrc(path)).catch(() => null);
    if (!response || !response.ok) throw appError("not_found", "That file is missing.");
    return new Uint8Array(await response.arrayBuffer());
  },
  openUrl: async (url: string): Promise<void> => {
    if (typeof url !== "string" || !url.startsWith("https://")) {
      throw appError("invalid", "Only secure links open.");
    }
    await invoke("plugin:opener|open_url", { url });
  },
  setWindowTheme: (theme: "light" | "dark" | null) => getCurrentWindow().setTheme(theme),
  setFullscreen: (on: boolean) => getCurrentWindow().setFullscreen(on),
  closeWindow: () => getCurrentWindow().destroy(),
  reportButtonsTaken: () => getCurrentWindow().reportButtonsTaken(),
  onDragHover,
};

export type Backend = typeof backend;

export interface CacheSizes {
  thumbnails: number;
  waveforms: number;
  proxies: number;
  previews: number;
  exports: number;
  total: number;
}

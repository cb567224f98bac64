// What the catalogues need of the native side and of the preview: the real
// backend and asset records in the editor, small fakes in tests.
import type { Asset } from "@fennlow/engine";
import type { ProbeRecord } from "@fennlow/preview";

type Unlisten = () => void;

export type { ProbeRecord };
export type ProbeToAsset = (probe: ProbeRecord) => Asset;

export interface CatalogueBackend {
  siteUrl(): Promise<string>;
  httpGetJson(url: string): Promise<{ status: number; body: unknown }>;
  stockPreview(url: string): Promise<string>;
  stockDownload(transferId: string, file: Record<string, string>): Promise<string>;
  onTransfer(handler: (p: { id: string; done: number; total: number }) => void): Promise<Unlisten>;
  probeMedia(paths: string[]): Promise<unknown[]>;
  fileSrc(path: string): string;
  librarySources(): Promise<unknown[]>;
  libraryAddFolder(): Promise<unknown>;
  libraryRemoveFolder(id: string): Promise<unknown>;
  libraryQuery(
    sourceId: string,
    query: unknown,
    thumbHeight?: number | null,
  ): Promise<{
    items: unknown[];
    nextCursor?: unknown;
    total: number;
    complete?: boolean;
  }>;
  /** With a batch id, each thumbnail also comes as soon as it is made, through onLibraryThumbnail. */
  libraryThumbnails(sourceId: string, ids: string[], height: number, batch?: string): Promise<unknown[]>;
  onLibraryThumbnail?(handler: (p: { batch: string; index: number; thumbnail: string | null }) => void): Promise<Unlisten>;
  libraryUse(sourceId: string, ids: string[], liveVideo?: boolean | null): Promise<unknown[]>;
  onLibraryUseProgress(handler: (p: { id: string; fraction: number }) => void): Promise<Unlisten>;
  photosAccess(): Promise<string>;
  photosRequest(): Promise<string>;
  photosAlbums(): Promise<unknown[]>;
  pickLut(): Promise<string | null>;
  readLut(path: string): Promise<string>;
  pickAudio(): Promise<string[]>;
  musicMetadata(paths: string[]): Promise<unknown[]>;
}

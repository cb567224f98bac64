// The records the social commands answer, as far as the page reads them.

/** A connected account as `social_accounts` answers it. */
export interface SocialAccount {
  key: string;
  platform: string;
  remoteId: string;
  name: string;
  handle?: string;
  /** A local picture path, or a "data:" address. */
  avatar?: string;
  kind: string;
  connectedAt: number;
  needsReconnect?: boolean;
  login?: string;
}

export type UploadState = "queued" | "waiting" | "uploading" | "processing" | "paused" | "done" | "failed" | "cancelled";

/** One upload job as the native side shows it (its list and the "social-upload" event). */
export interface UploadJob {
  id: string;
  account: string;
  platform: string;
  state: UploadState | string;
  publishAt?: number | null;
  sent?: number;
  size?: number;
  error?: string | null;
  notes?: string[];
  result?: { postId?: string; url?: string } | null;
  created?: number;
  updated?: number;
  [member: string]: unknown;
}

/** The posts cache: posts with their history, per-account refresh times and notes. */
export interface PostCache {
  posts: unknown[];
  refreshed: Record<string, number>;
  notes: Record<string, string>;
}

/** One target of a publish: an account key, its post options and, optionally, its own file. */
export type PublishTarget = { account: string; request: Record<string, unknown>; file?: string | null };

export type UploadAction = "pause" | "resume" | "cancel" | "forget";

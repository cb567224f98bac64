// The page's client of the social commands and the "social-upload" event: one
// member per command, each the promise of its call.
import { invoke, listen, type UnlistenFn } from "../backend/backend";
import type { ProviderStatus } from "./providers";
import type { PostCache, PublishTarget, SocialAccount, UploadAction, UploadJob } from "./types";

export const socialApi = {
  providers: () => invoke<ProviderStatus[]>("social_providers"),
  accounts: () => invoke<SocialAccount[]>("social_accounts"),
  connect: (platform: string) => invoke<SocialAccount[]>("social_connect", { platform }),
  disconnect: (key: string) => invoke<SocialAccount[]>("social_disconnect", { key }),
  options: (key: string) => invoke<Record<string, unknown>>("social_options", { key }),
  publish: (file: string, targets: PublishTarget[]) => invoke<UploadJob[]>("social_publish", { file, targets }),
  uploads: () => invoke<UploadJob[]>("social_uploads"),
  control: (id: string, action: UploadAction) => invoke<null>("social_upload_control", { id, action }),
  posts: () => invoke<PostCache>("social_posts"),
  refresh: (account?: string | null) => invoke<PostCache>("social_refresh", { account: account ?? null }),
  siblingPath: (path: string, suffix: string, extension: string) => invoke<string>("social_sibling_path", { path, suffix, extension }),
  onUpload: (callback: (job: unknown) => void): Promise<UnlistenFn> => listen<unknown>("social-upload", (e) => callback(e.payload)),
};

export type SocialApi = typeof socialApi;

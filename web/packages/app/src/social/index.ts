// The page's social client: the networks, the client of the social commands,
// the one store and the pieces that show networks and accounts.
export {
  socialProviders,
  clientIdSettings,
  providerOf,
  kindLabel,
  type Platform,
  type ProviderRow,
  type ProviderStatus,
} from "./providers";
export { socialApi, type SocialApi } from "./api";
export type { SocialAccount, UploadJob, UploadState, PostCache, PublishTarget, UploadAction } from "./types";
export {
  useSocial,
  loadSocial,
  refreshAccounts,
  connectAccount,
  disconnectAccount,
  refreshPosts,
  publishTargets,
  controlUpload,
  accountByKey,
  isUploadActive,
  mergeUploadJob,
  avatarSrc,
  initials,
  emptyPostCache,
  initialSocialState,
  type SocialState,
} from "./store";
export { PlatformGlyph } from "./PlatformGlyph";
export { AccountAvatar } from "./AccountAvatar";
export { AccountsList } from "./AccountsList";
export { AccountsSheet } from "./AccountsSheet";
export { UploadRow, UploadsCard } from "./uploads";

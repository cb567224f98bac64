/** One entry of the recent list, as the native side keeps it. */
export interface RecentProject {
  path: string;
  id: string;
  name: string;
  /** ISO time text, or "" when the project had none. */
  modified: string;
  /** Path of the project's thumbnail, or a data address; absent when there is none. */
  thumb?: string | null;
  cloud?: boolean;
}

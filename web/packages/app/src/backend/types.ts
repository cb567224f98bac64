/**
 * What a window's close asks of the page. `inputMark`: keys the window took before the close may
 * still be on their way; the input mark follows the last of them (see the project driver).
 */
export interface CloseRequest {
  inputMark?: boolean;
}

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

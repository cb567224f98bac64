// Paths as the native side hands them over: Linux paths, where "/" alone separates folders
// and a backslash is an ordinary character of a file's name.

/** The last part of a path (its file or folder name); a trailing "/" is not a part. */
export function last_path_part(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

/** The folder holding a path's last part; undefined for a bare name. */
export function path_folder(path: string): string | undefined {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : undefined;
}

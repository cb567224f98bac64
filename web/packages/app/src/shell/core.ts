// The page's copy of the shell's script interface: calls, file URLs.
import { transport, type InvokeArgs, type InvokeOptions } from "./transport";

export type { InvokeArgs, InvokeOptions };

/** Calls a native command (or a shell command "plugin:NAME|COMMAND"). */
export function invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return transport().invoke(command, args, options) as Promise<T>;
}

/** The shell's URL for a local file, within the native side's path scope. */
export function convertFileSrc(path: string): string {
  return transport().fileUrl(path);
}

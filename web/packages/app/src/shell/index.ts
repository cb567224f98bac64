export { invoke, convertFileSrc, type InvokeArgs, type InvokeOptions } from "./core";
export { listen, emit, type UnlistenFn, type ShellEvent } from "./event";
export { getCurrentWindow, type CurrentWindow, type Theme } from "./window";
export { getCurrentWebview, type CurrentWebview, type DragDropEvent } from "./webview";
export { base64url } from "./transport";

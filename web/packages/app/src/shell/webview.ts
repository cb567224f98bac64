// The current web view: drag-and-drop hover notifications from the shell.
import { listen, type UnlistenFn } from "./event";

export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

export interface CurrentWebview {
  label: string;
  onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<UnlistenFn>;
}

const main: CurrentWebview = {
  label: "main",
  onDragDropEvent: (handler) => listen<DragDropEvent>("fennlow://drag-drop", (e) => handler(e.payload)),
};

export function getCurrentWebview(): CurrentWebview {
  return main;
}

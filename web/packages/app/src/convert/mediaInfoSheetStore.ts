// Which file the media-information sheet shows; null when it is closed.
import { create } from "zustand";

export const mediaInfoSheetStore = create<{ path: string | null }>(() => ({ path: null }));

export function openMediaInfoSheet(path: string): void {
  mediaInfoSheetStore.setState({ path });
}

export function closeMediaInfoSheet(): void {
  mediaInfoSheetStore.setState({ path: null });
}

// The editing sheets that actions open; the editing screen shows the named one and clears it.
import { create } from "zustand";

export type SheetId = "media" | "sequence" | "reframe" | "templates";

export const useSheet = create<{ open: SheetId | null }>(() => ({ open: null }));

export const openSheet = (open: SheetId) => useSheet.setState({ open });
export const closeSheet = () => useSheet.setState({ open: null });

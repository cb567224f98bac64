// Which of the import sheets is open: finding a missing file (for an asset) or importing from a link.
import { create } from "zustand";

export const useImportSheets = create<{ relink: string | null; link: boolean }>(() => ({ relink: null, link: false }));

export const openRelink = (assetId: string) => useImportSheets.setState({ relink: assetId });
export const closeRelink = () => useImportSheets.setState({ relink: null });
export const openLinkSheet = () => useImportSheets.setState({ link: true });
export const closeLinkSheet = () => useImportSheets.setState({ link: false });

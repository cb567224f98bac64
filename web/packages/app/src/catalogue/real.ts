// The catalogue the editor uses: the native side through the backend client,
// and asset records made the way the preview makes them.
import { assetFromProbe, fontManager } from "@fennlow/preview";
import { backend } from "../backend/backend";
import { detectBeats } from "./beats";
import { installCatalogue } from "./catalogue";
import { fontCatalogue } from "./fonts";
import { libraryCatalogue } from "./library";
import { importLut, lookEntries } from "./luts";
import { importMusic } from "./music";
import type { CatalogueBackend } from "./ports";
import { stockSearch } from "./stock";

/** Makes the real catalogue current; called once before the first render. */
export function installRealCatalogues(): void {
  const native = backend as unknown as CatalogueBackend;
  const library = libraryCatalogue(native, assetFromProbe);
  const stock = stockSearch(native, assetFromProbe);
  installCatalogue({
    looks: async () => lookEntries(),
    importLut: () => importLut(native),
    ...library,
    stockPager: (kind, query) => stock.pager(kind, query),
    downloadStock: (item, onProgress) => stock.download(item, onProgress),
    previewStock: (item) => stock.preview(item),
    importMusic: () => importMusic(native, assetFromProbe),
    ...fontCatalogue(fontManager),
    detectBeats: (asset) => detectBeats(asset),
  });
}

// Before the window shows: the page laid out with its faces loaded.

/** The parts of the document that `laidOut` uses. */
export interface LayoutDocument {
  body: { readonly offsetHeight: number };
  fonts?: { readonly status: string; readonly ready: Promise<unknown> };
}

/**
 * Settles once the page is laid out and the faces it shows have loaded, or after `capMs`. The
 * window is hidden until then and a hidden view draws nothing, so work done here is work its
 * first frame no longer waits for, and that frame shows the finished text.
 */
export async function laidOut(doc: LayoutDocument = document, capMs = 400): Promise<void> {
  // Reading a layout size runs style and layout now, which starts loading the faces in use.
  void doc.body.offsetHeight;
  const fonts = doc.fonts;
  if (!fonts || fonts.status === "loaded") return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const loaded = await Promise.race([
    fonts.ready.then(() => true),
    new Promise<boolean>((ok) => (timer = setTimeout(() => ok(false), capMs))),
  ]);
  clearTimeout(timer);
  // The loaded faces change the text's measures: lay out again with them.
  if (loaded) void doc.body.offsetHeight;
}

// Where an MP4's edit list puts the first picture ffmpeg shows, read once for each file from its
// sample table: WebKitGTK's element counts from the list's start, ffmpeg from that picture, so
// the element is sought that much later than the source time it shows (`elementLead`).
import { mediaEngine, type MediaEngine } from "../media/element_time";
import { RangeReader, type Fetch } from "./range_reader";
import { findMoov, parseTrack } from "./track";

const MP4 = /\.(mp4|m4v|mov)$/i;

const known = new Map<string, number>();
const reading = new Map<string, Set<() => void>>();

/**
 * Seconds from the edit list's start to the first picture shown, for the file `path` served at
 * `url`: 0 for other containers, files without a picture track we read, and engines that count
 * from ffmpeg's first picture themselves (nothing is read for them); undefined while it is read
 * (`onKnown` is then called once it is known).
 */
export function editLead(
  url: string,
  path: string,
  onKnown: () => void,
  engine: MediaEngine = mediaEngine(),
  fetcher?: Fetch,
): number | undefined {
  if (engine !== "webkitgtk" || !MP4.test(path)) return 0;
  const lead = known.get(url);
  if (lead !== undefined) return lead;
  const waiting = reading.get(url);
  if (waiting) {
    waiting.add(onKnown);
    return undefined;
  }
  const listeners = new Set([onKnown]);
  reading.set(url, listeners);
  void (async () => {
    let lead = 0;
    try {
      const reader = new RangeReader(url, fetcher);
      const moov = await findMoov(reader, await reader.size());
      lead = (moov && parseTrack(moov)?.lead) || 0;
    } catch {
      // Unread, the element is taken as counting from the first picture.
    }
    known.set(url, lead);
    reading.delete(url);
    for (const l of listeners) l();
  })();
  return undefined;
}

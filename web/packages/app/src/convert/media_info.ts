// A file's media information for the converter: the native report read into
// the engine's record, with the probe's length and times, which count from the
// file's first picture as the timeline does. A failure of the report passes to
// the caller, which shows its text for the file; without the probe's answer the
// report's own figures stand.
import { media_info_with_probe, parseMediaInfo, type MediaInfo, type ProbedTimes } from "@fennlow/engine";
import { backend } from "../backend/backend";

async function probedTimes(path: string): Promise<ProbedTimes | undefined> {
  try {
    const [result] = (await backend.probeMedia([path])) as { ok?: ProbedTimes }[];
    return result?.ok;
  } catch {
    return undefined;
  }
}

export async function loadMediaInfo(path: string): Promise<MediaInfo> {
  const [answer, probed] = await Promise.all([backend.mediaInfo(path), probedTimes(path)]);
  const info = parseMediaInfo(answer.probe, path, answer.size, answer.keyframes, answer.openKeyframes);
  return probed ? media_info_with_probe(info, probed) : info;
}

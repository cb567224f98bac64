// A file's media information for the converter: the native report read into
// the engine's record. A failure of the command passes to the caller, which
// shows its text for the file.
import { parseMediaInfo, type MediaInfo } from "@fennlow/engine";
import { backend } from "../backend/backend";

export async function loadMediaInfo(path: string): Promise<MediaInfo> {
  const answer = await backend.mediaInfo(path);
  return parseMediaInfo(answer.probe, path, answer.size, answer.keyframes);
}

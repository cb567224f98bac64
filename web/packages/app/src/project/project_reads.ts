// Reading an opened project file: the answer of `open_project` as its bytes, parsed and checked
// into a project. A worker does it off the page's thread (a long project takes seconds to parse
// and check) and sends the project back in pieces of a track's clips, each message a short task
// of the page's, so that the page keeps drawing while it arrives.
import { parse_project, type Clip, type Project, type Track } from "@fennlow/engine";
import { errorMessage } from "../backend/errors";

/** Clips of a track in one message back to the page. */
export const READ_PIECE_CLIPS = 50;

/** What `open_project` answers, with the project read from its text. */
export interface OpenedProject {
  path: string;
  project: Project;
  missing: string[];
}

/** The page's request: the answer's bytes, handed over (transferred) with the message. */
export interface ReadRequest {
  id: number;
  bytes: ArrayBuffer;
}

/**
 * The worker's answer to a request, in order: the project with its tracks' clips left out, each
 * track's clips in pieces, then the end; or a failure with its sentence.
 */
export type ReadMessage =
  | { id: number; head: OpenedProject }
  | { id: number; track: number; clips: Clip[] }
  | { id: number; done: true }
  | { id: number; error: string };

/** The answer's bytes read as the page's transport would read them, and the project checked. */
export function readOpened(bytes: ArrayBuffer | Uint8Array): OpenedProject {
  let answer: { path?: unknown; json?: unknown; missing?: unknown } | null = null;
  try {
    answer = JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    // An answer that is not JSON holds no project: the check below says so.
  }
  // Throws the sentence for text that is not a project.
  const project = parse_project(typeof answer?.json === "string" ? answer.json : "");
  const missing = Array.isArray(answer?.missing) ? answer.missing.filter((m): m is string => typeof m === "string") : [];
  return { path: String(answer?.path ?? ""), project, missing };
}

/** The worker's side: the messages that answer one request. */
export function readMessages(request: ReadRequest): ReadMessage[] {
  const { id } = request;
  let opened: OpenedProject;
  try {
    opened = readOpened(request.bytes);
  } catch (error) {
    return [{ id, error: errorMessage(error) }];
  }
  const { project } = opened;
  const messages: ReadMessage[] = [];
  const head = { ...project, tracks: project.tracks.map((t) => ({ ...t, clips: t.clips.length <= READ_PIECE_CLIPS ? t.clips : [] })) };
  messages.push({ id, head: { path: opened.path, missing: opened.missing, project: head } });
  project.tracks.forEach((t, track) => {
    if (t.clips.length <= READ_PIECE_CLIPS) return;
    for (let from = 0; from < t.clips.length; from += READ_PIECE_CLIPS) {
      messages.push({ id, track, clips: t.clips.slice(from, from + READ_PIECE_CLIPS) });
    }
  });
  messages.push({ id, done: true });
  return messages;
}

/**
 * The page's side of one request: takes its messages in order and answers the opened project
 * once the last has come, or throws the failure's sentence; null while pieces are still coming.
 */
export function projectAssembler(): (message: ReadMessage) => OpenedProject | null {
  let opened: OpenedProject | null = null;
  return (message) => {
    if ("error" in message) throw new Error(message.error);
    if ("head" in message) {
      opened = message.head;
      return null;
    }
    if (!opened) throw new Error("A piece of the project came before the project.");
    if ("clips" in message) {
      (opened.project.tracks[message.track] as Track).clips.push(...message.clips);
      return null;
    }
    return opened;
  };
}

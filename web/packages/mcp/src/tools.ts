// The editor's control methods as MCP tools: the method name with "." written "_", what it
// does, and the arguments it reads (the editor checks them; anything else is passed on as given).
// Every array says what it holds and every object of a known shape lists its members: strict
// clients refuse a schema with an array of unknown items. A value that may be a number or a
// text is written with "anyOf": strict validators refuse a list of types.
export interface JsonSchema {
  type?: string;
  anyOf?: JsonSchema[];
  description?: string;
  enum?: string[];
  items?: JsonSchema;
  minItems?: number;
  maxItems?: number;
  properties?: Record<string, JsonSchema>;
  required?: string[];
}

export interface ToolDef {
  method: string;
  description: string;
  properties: Record<string, JsonSchema & { description: string }>;
  required?: string[];
}

/** A number, or a text that holds one. */
const numeric = (description: string): JsonSchema & { description: string } => ({
  anyOf: [{ type: "number" }, { type: "string" }],
  description,
});
const seconds = (what: string) => numeric(what + ", in seconds");
const clipIds = (description: string) => ({ type: "array", description, items: { type: "string", description: "A clip id" } });

const CONTAINERS = ["mp4", "mov", "mkv", "webm", "gif", "m4a", "wav", "mp3", "flac", "aiff", "mxf"];

// The members of export settings an assistant may lay over a preset's.
const EXPORT_SETTINGS: Record<string, JsonSchema> = {
  width: { type: "number", description: "Even width in pixels" },
  height: { type: "number", description: "Even height in pixels" },
  fps: {
    type: "object",
    description: "Frame rate as a fraction of whole numbers, 1 to 120 frames a second",
    properties: { num: { type: "number" }, den: { type: "number" } },
    required: ["num", "den"],
  },
  container: { type: "string", enum: CONTAINERS, description: "The file type" },
  videoCodec: { type: "string", enum: ["h264", "hevc", "av1", "vp9", "prores", "dnxhr", "gif", "none"], description: "Picture codec" },
  audioCodec: { type: "string", enum: ["aac", "opus", "mp3", "flac", "alac", "pcm", "none"], description: "Sound codec" },
  quality: {
    type: "object",
    description: "A bit rate in kbit/s (1000 to 80000), or a constant quality value (0 to 51, lower is better)",
    properties: { mode: { type: "string", enum: ["bitrate", "crf"] }, kbps: { type: "number" }, value: { type: "number" } },
    required: ["mode"],
  },
  audioKbps: { type: "number", description: "Sound bit rate for aac, opus and mp3, 96 to 320 kbit/s" },
  proresProfile: { type: "string", enum: ["proxy", "lt", "standard", "hq", "4444"], description: "ProRes profile" },
  dnxhrProfile: { type: "string", enum: ["lb", "sq", "hq", "hqx", "444"], description: "DNxHR profile" },
  tenBit: { type: "boolean", description: "10 bits (HEVC and AV1)" },
  alpha: { type: "boolean", description: "Keep a transparent background" },
  burnInCaptions: { type: "boolean", description: "Draw the captions into the picture" },
  range: {
    type: "object",
    description: "The part of the timeline to export, in seconds: a start within the project, an end after it",
    properties: { start: { type: "number" }, end: { type: "number" } },
    required: ["start", "end"],
  },
  loudness: { type: "number", description: "Loudness target in LUFS, -70 to -5" },
};

export const TOOLS: ToolDef[] = [
  { method: "app.status", description: "Which screen Fennlow shows and the open project's name and length.", properties: {} },
  {
    method: "catalogue.list",
    description: "Lists effects, transitions, looks, audioEffects, presets (export), formats (project sizes), shapes or stickerSets.",
    properties: {
      kind: { type: "string", description: "effects, transitions, looks, audioEffects, presets, formats, shapes or stickerSets" },
    },
    required: ["kind"],
  },
  { method: "project.list", description: "The recent projects with their file paths.", properties: {} },
  {
    method: "project.new",
    description: "Creates a project, saves it in the projects folder and opens it.",
    properties: {
      name: { type: "string", description: "The project's name" },
      format: { type: "string", description: "A project format id from catalogue.list formats (then width and height are not needed)" },
      width: numeric("Frame width in pixels, even, 16 to 8192 (1920 when not given)"),
      height: numeric("Frame height in pixels, even, 16 to 8192 (1080 when not given)"),
      preset: { type: "string", description: "An export preset id" },
    },
  },
  {
    method: "project.open",
    description: "Opens a project file.",
    properties: { path: { type: "string", description: "The project file's full path" } },
    required: ["path"],
  },
  { method: "project.save", description: "Saves the open project.", properties: {} },
  { method: "project.summary", description: "The open project: format, tracks with their clips, media and captions.", properties: {} },
  {
    method: "media.import",
    description: "Imports video, sound, picture, subtitle or LUT files into the open project.",
    properties: {
      paths: {
        type: "array",
        description: "Full paths of the files (1 to 500)",
        items: { type: "string", description: "A full path" },
        minItems: 1,
        maxItems: 500,
      },
    },
    required: ["paths"],
  },
  { method: "media.list", description: "The open project's media.", properties: {} },
  {
    method: "timeline.add",
    description: "Puts media on the timeline: append (end of the main track), insert, overwrite or connect.",
    properties: {
      assetId: { type: "string", description: "Which media (an id from media.list)" },
      mode: { type: "string", description: "append (default), insert, overwrite or connect" },
      at: seconds("Where, for insert, overwrite and connect"),
      trackId: { type: "string", description: "The track, for overwrite" },
      in: seconds("Start within the media"),
      out: seconds("End within the media"),
      kind: { type: "string", description: "audio or video, for connect" },
    },
    required: ["assetId"],
  },
  {
    method: "timeline.split",
    description: "Cuts clips at a time: the given clips, or every clip under it.",
    properties: { at: seconds("Where to cut"), clipIds: clipIds("The clips to cut") },
    required: ["at"],
  },
  {
    method: "timeline.trim",
    description: "Moves a clip's start or end.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      start: seconds("The new start on the timeline, before the clip's end (and before end)"),
      end: seconds("The new end on the timeline, after the clip's start (and after start)"),
      ripple: { type: "boolean", description: "Later clips follow (true unless false)" },
    },
    required: ["clipId"],
  },
  {
    method: "timeline.move",
    description: "Moves clips in time, and to another track when given.",
    properties: {
      clipIds: clipIds("Which clips"),
      delta: seconds("How far (no clip moves before 0)"),
      trackId: { type: "string", description: "The track to move to" },
    },
    required: ["clipIds", "delta"],
  },
  {
    method: "timeline.delete",
    description: "Deletes clips.",
    properties: {
      clipIds: clipIds("Which clips"),
      ripple: { type: "boolean", description: "Later clips close the gap (true unless false)" },
    },
    required: ["clipIds"],
  },
  {
    method: "clip.update",
    description: "Changes a clip's speed, direction, volume, fades or name.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      speed: numeric("0.1 to 16"),
      keepPitch: { type: "boolean", description: "Sound keeps its pitch at another speed (true unless false)" },
      reverse: { type: "boolean", description: "Plays backwards" },
      volume: numeric("Gain, 0 to 4"),
      fadeIn: seconds("Fade in"),
      fadeOut: seconds("Fade out"),
      name: { type: "string", description: "The clip's name" },
    },
    required: ["clipId"],
  },
  {
    method: "clip.effect",
    description: "Adds a picture effect to a clip.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      kind: { type: "string", description: "An effect id from catalogue.list effects" },
      params: { type: "object", description: "The effect's settings" },
    },
    required: ["clipId", "kind"],
  },
  {
    method: "clip.audioEffect",
    description: "Adds a sound effect to a clip.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      kind: { type: "string", description: "An id from catalogue.list audioEffects" },
      params: { type: "object", description: "The effect's settings" },
    },
    required: ["clipId", "kind"],
  },
  {
    method: "clip.look",
    description: "Gives a clip a colour look.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      look: { type: "string", description: "A look id from catalogue.list looks" },
      strength: numeric("0 to 1 (0.8 when not given)"),
    },
    required: ["clipId", "look"],
  },
  {
    method: "clip.transition",
    description: "Sets the transition into a clip of the main track.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      kind: { type: "string", description: "A transition id from catalogue.list transitions" },
      duration: seconds("Length (0.5 when not given)"),
    },
    required: ["clipId", "kind"],
  },
  {
    method: "text.add",
    description: "Adds a title.",
    properties: {
      text: { type: "string", description: "The words" },
      at: seconds("Where, 0 or later (0 when not given)"),
      duration: seconds("How long, more than 0 (3 when not given)"),
      style: {
        type: "object",
        description: "Text style; members not given keep the default",
        properties: {
          font: { type: "string", description: "Font family" },
          weight: { type: "number", description: "100 to 900" },
          italic: { type: "boolean", description: "Italic" },
          size: { type: "number", description: "Size in pixels of the frame, more than 0" },
          colour: { type: "string", description: "#rrggbb" },
          align: { type: "string", enum: ["left", "centre", "right"], description: "Alignment" },
          lineHeight: { type: "number", description: "Line height as a multiple of the size, more than 0" },
          letterSpacing: { type: "number", description: "Letter spacing" },
        },
      },
    },
    required: ["text"],
  },
  {
    method: "shape.add",
    description: "Adds a shape.",
    properties: {
      kind: { type: "string", description: "A shape id from catalogue.list shapes (rect when not given)" },
      at: seconds("Where, 0 or later (0 when not given)"),
      duration: seconds("How long, more than 0 (3 when not given)"),
    },
  },
  {
    method: "sticker.add",
    description: "Adds a sticker.",
    properties: {
      stickerId: { type: "string", description: "The sticker's name in its set" },
      set: { type: "string", description: "A set id from catalogue.list stickerSets (twemoji when not given)" },
      at: seconds("Where, 0 or later (0 when not given)"),
      duration: seconds("How long, more than 0 (3 when not given)"),
    },
    required: ["stickerId"],
  },
  {
    method: "captions.add",
    description: "Adds a caption track from SubRip text or a list of {start, end, text}.",
    properties: {
      srt: { type: "string", description: "SubRip text" },
      captions: {
        type: "array",
        description: "Captions, each {start, end, text} in seconds",
        items: {
          type: "object",
          properties: {
            start: seconds("Start, 0 or later"),
            end: seconds("End, after the start"),
            text: { type: "string", description: "The words" },
          },
          required: ["start", "end"],
        },
      },
      name: { type: "string", description: "The track's name" },
      language: { type: "string", description: "Language code (en when not given)" },
    },
  },
  {
    method: "beats.cut",
    description: "Cuts the main track's clips to the beat of a music clip.",
    properties: {
      musicClipId: { type: "string", description: "The music: a clip on an audio track" },
      every: { type: "number", description: "Cut every 1, 2 or 4 beats" },
      onlyDownbeats: { type: "boolean", description: "Cut only on downbeats" },
    },
    required: ["musicClipId"],
  },
  {
    method: "export.start",
    description: "Starts exporting the open project and answers at once with a job id; ask export.status for progress.",
    properties: {
      preset: { type: "string", description: "An export preset id from catalogue.list presets" },
      output: { type: "string", description: "The file to write (a full path); the Exports folder when not given" },
      overwrite: { type: "boolean", description: "Replace an existing file" },
      name: { type: "string", description: "The file's name when no output is given" },
      container: { type: "string", enum: CONTAINERS, description: "mp4, mov, mkv, webm, gif, m4a, wav, mp3, flac, aiff or mxf" },
      settings: { type: "object", description: "Export settings laid over the preset's", properties: EXPORT_SETTINGS },
    },
  },
  {
    method: "export.status",
    description: "An export's state and progress.",
    properties: { jobId: { type: "string", description: "The export's job id" } },
    required: ["jobId"],
  },
  {
    method: "export.cancel",
    description: "Stops an export.",
    properties: { jobId: { type: "string", description: "The export's job id" } },
    required: ["jobId"],
  },
];

export const toolName = (method: string) => method.replace(/\./g, "_");

/** Why a "tools/call" request's params cannot be run, in a sentence; null when they can. */
export function callRefusal(params: unknown): string | null {
  const p = (typeof params === "object" && params !== null ? params : {}) as { name?: unknown; arguments?: unknown };
  if (typeof p.name !== "string" || p.name === "") return "Say which tool to call (name).";
  const args = p.arguments;
  if (args !== undefined && (typeof args !== "object" || args === null || Array.isArray(args)))
    return "Give the arguments of " + p.name + " as an object, such as {}.";
  return null;
}

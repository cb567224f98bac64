// The editor's control methods as MCP tools: the method name with "." written "_", what it
// does, and the arguments it reads. The page reads every call's arguments by these schemas
// (`readArguments`) before the method runs, so what a tool states here is what the editor holds
// to, whichever way the call came. Every array says what it holds and every object of a known
// shape lists its members, and takes no others: strict clients refuse a schema with an array of
// unknown items. A value that may be a number or a text is written with "anyOf": strict
// validators refuse a list of types.
export interface JsonSchema {
  type?: string;
  anyOf?: JsonSchema[];
  description?: string;
  enum?: (string | number)[];
  items?: JsonSchema;
  minItems?: number;
  maxItems?: number;
  minimum?: number;
  maximum?: number;
  exclusiveMinimum?: number;
  minLength?: number;
  pattern?: string;
  properties?: Record<string, JsonSchema>;
  required?: string[];
  additionalProperties?: boolean;
}

export interface ToolDef {
  method: string;
  description: string;
  properties: Record<string, JsonSchema & { description: string }>;
  required?: string[];
}

/** The bounds of a number: at least `min` (or more than `above`), at most `max`. */
interface Bounds {
  min?: number;
  above?: number;
  max?: number;
}

/** A number, or a text that holds one; the bounds hold for both. */
const numeric = (description: string, bounds: Bounds = {}): JsonSchema & { description: string } => ({
  anyOf: [{ type: "number", ...limits(bounds) }, { type: "string" }],
  description,
});
const limits = ({ min, above, max }: Bounds): JsonSchema => ({
  ...(min === undefined ? {} : { minimum: min }),
  ...(above === undefined ? {} : { exclusiveMinimum: above }),
  ...(max === undefined ? {} : { maximum: max }),
});
const number = (description: string, bounds: Bounds = {}): JsonSchema & { description: string } => ({
  type: "number",
  ...limits(bounds),
  description,
});

/** The latest time an assistant can name on the timeline: a day. */
export const LONGEST = 86400;
const seconds = (what: string, bounds: Bounds = { min: 0, max: LONGEST }) => numeric(what + ", in seconds", bounds);
const clipIds = (description: string) => ({ type: "array", description, items: { type: "string", description: "A clip id" } });
const place = () => seconds("Where, 0 to " + LONGEST + " (0 when not given)");
const length = () => seconds("How long, more than 0 and at most " + LONGEST + " (3 when not given)", { above: 0, max: LONGEST });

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
      name: { type: "string", description: "The project's name (Untitled when not given)" },
      format: { type: "string", description: "A project format id from catalogue.list formats (then width and height are not needed)" },
      width: numeric("Frame width in pixels, even, 16 to 8192 (1920 when not given)"),
      height: numeric("Frame height in pixels, even, 16 to 8192 (1080 when not given)"),
      preset: { type: "string", minLength: 1, description: "An export preset id from catalogue.list presets" },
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
      mode: {
        type: "string",
        enum: ["append", "insert", "overwrite", "connect"],
        description: "append (default), insert, overwrite or connect",
      },
      at: seconds("Where, for insert, overwrite and connect: 0 to " + LONGEST),
      trackId: { type: "string", description: "The track, for overwrite" },
      in: seconds("Start within the media, 0 or later"),
      out: seconds("End within the media, after in"),
      kind: { type: "string", enum: ["audio", "video"], description: "audio or video, for connect" },
    },
    required: ["assetId"],
  },
  {
    method: "timeline.split",
    description: "Cuts clips at a time: the given clips, or every clip under it.",
    properties: { at: seconds("Where to cut, 0 to " + LONGEST), clipIds: clipIds("The clips to cut") },
    required: ["at"],
  },
  {
    method: "timeline.trim",
    description: "Moves a clip's start or end.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      start: seconds("The new start on the timeline, 0 or later, before the clip's end (and before end)"),
      end: seconds("The new end on the timeline, after the clip's start (and after start), at most " + LONGEST),
      ripple: { type: "boolean", description: "Later clips follow (true unless false)" },
    },
    required: ["clipId"],
  },
  {
    method: "timeline.move",
    description: "Moves clips in time, and to another track when given.",
    properties: {
      clipIds: clipIds("Which clips"),
      delta: seconds("How far, -" + LONGEST + " to " + LONGEST + " (no clip moves before 0)", { min: -LONGEST, max: LONGEST }),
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
      speed: numeric("0.1 to 16", { min: 0.1, max: 16 }),
      keepPitch: { type: "boolean", description: "Sound keeps its pitch at another speed (true unless false)" },
      reverse: { type: "boolean", description: "Plays backwards" },
      volume: numeric("Gain, 0 to 4", { min: 0, max: 4 }),
      fadeIn: seconds("Fade in, 0 or more; with fadeOut at most the clip's length"),
      fadeOut: seconds("Fade out, 0 or more; with fadeIn at most the clip's length"),
      name: { type: "string", description: "The clip's name, not empty (cut to 120 characters)" },
    },
    required: ["clipId"],
  },
  {
    method: "clip.effect",
    description: "Adds a picture effect to a clip.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      kind: { type: "string", description: "An effect id from catalogue.list effects" },
      params: { type: "object", description: "The effect's settings by id, each within the range catalogue.list effects gives" },
    },
    required: ["clipId", "kind"],
  },
  {
    method: "clip.audioEffect",
    description: "Adds a sound effect to a clip.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      kind: { type: "string", description: "An id from catalogue.list audioEffects" },
      params: { type: "object", description: "The effect's settings by id, each within the range catalogue.list audioEffects gives" },
    },
    required: ["clipId", "kind"],
  },
  {
    method: "clip.look",
    description: "Gives a clip a colour look.",
    properties: {
      clipId: { type: "string", description: "Which clip: one with a picture" },
      look: { type: "string", description: "A look id from catalogue.list looks" },
      strength: numeric("0 to 1; a value outside is taken as the nearer end, with a note (0.8 when not given)"),
    },
    required: ["clipId", "look"],
  },
  {
    method: "clip.transition",
    description: "Sets the transition into a clip of the main track.",
    properties: {
      clipId: { type: "string", description: "Which clip" },
      kind: { type: "string", description: "A transition id from catalogue.list transitions" },
      duration: seconds("Length, more than 0 and at most half the shorter clip beside it (0.5 when not given)", { above: 0, max: LONGEST }),
    },
    required: ["clipId", "kind"],
  },
  {
    method: "text.add",
    description: "Adds a title.",
    properties: {
      text: { type: "string", description: "The words, not only spaces" },
      at: place(),
      duration: length(),
      style: {
        type: "object",
        description: "Text style; members not given keep the default",
        properties: {
          font: { type: "string", minLength: 1, description: "Font family" },
          weight: number("100 to 900", { min: 100, max: 900 }),
          italic: { type: "boolean", description: "Italic" },
          size: number("Size in pixels of the frame, more than 0 and at most 8192", { above: 0, max: 8192 }),
          colour: { type: "string", pattern: "^#[0-9a-fA-F]{6}$", description: "A colour written #rrggbb, such as #ffcc00" },
          align: { type: "string", enum: ["left", "centre", "right"], description: "Alignment" },
          // The ranges of the title's own controls in the inspector.
          lineHeight: number("Line height as a multiple of the size, 0.8 to 2", { min: 0.8, max: 2 }),
          letterSpacing: number("Letter spacing in pixels, -10 to 40", { min: -10, max: 40 }),
        },
      },
    },
    required: ["text"],
  },
  {
    method: "shape.add",
    description: "Adds a shape.",
    properties: {
      kind: { type: "string", minLength: 1, description: "A shape id from catalogue.list shapes (rect when not given)" },
      at: place(),
      duration: length(),
    },
  },
  {
    method: "sticker.add",
    description: "Adds a sticker.",
    properties: {
      stickerId: { type: "string", description: "The sticker's name in its set" },
      set: { type: "string", description: "A set id from catalogue.list stickerSets (twemoji when not given)" },
      at: place(),
      duration: length(),
    },
    required: ["stickerId"],
  },
  {
    method: "captions.add",
    description: "Adds a caption track from SubRip text or a list of {start, end, text}.",
    properties: {
      srt: { type: "string", description: "SubRip text (or captions, not both)" },
      captions: {
        type: "array",
        description: "Captions, each {start, end, text} in seconds (or srt, not both)",
        items: {
          type: "object",
          description: "A caption",
          properties: {
            start: seconds("Start, 0 or later"),
            end: seconds("End, after the start, at most " + LONGEST),
            text: { type: "string", description: "The words, not empty" },
          },
          required: ["start", "end", "text"],
        },
      },
      name: { type: "string", minLength: 1, description: "The track's name (Captions when not given)" },
      language: {
        type: "string",
        pattern: "^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$",
        description: "A language code, such as en or pt-BR (en when not given)",
      },
    },
  },
  {
    method: "beats.cut",
    description: "Cuts the main track's clips to the beat of a music clip.",
    properties: {
      musicClipId: { type: "string", description: "The music: a clip on an audio track" },
      every: { type: "number", description: "Cut every 1, 2 or 4 beats (another number cuts on every beat, with a note)" },
      onlyDownbeats: { type: "boolean", description: "Cut only on downbeats" },
    },
    required: ["musicClipId"],
  },
  {
    method: "export.start",
    description: "Starts exporting the open project and answers at once with a job id; ask export.status for progress.",
    properties: {
      preset: { type: "string", minLength: 1, description: "An export preset id from catalogue.list presets" },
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

/** A schema as clients read it: every object that lists its members takes no others. */
function closed(schema: JsonSchema): JsonSchema {
  const out: JsonSchema = { ...schema };
  if (schema.items) out.items = closed(schema.items);
  if (schema.properties) {
    out.properties = Object.fromEntries(Object.entries(schema.properties).map(([key, value]) => [key, closed(value)]));
    out.additionalProperties = false;
  }
  return out;
}

/** The tool's arguments as one schema, as the MCP server offers it. */
export function inputSchema(tool: ToolDef): JsonSchema & { type: "object" } {
  return {
    ...closed({ type: "object", properties: tool.properties }),
    type: "object",
    ...(tool.required ? { required: tool.required } : {}),
  };
}

// ------------------------------------------------------------------------------------------
// Reading a call's arguments by its tool's schema.

class Refusal extends Error {}

// A number written out in decimals: "0x1" or "0b1" is no volume an assistant meant.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/** "a, b or c" ("and" with `and`). */
function listed(items: readonly unknown[], and = false): string {
  const words = items.map(String);
  return words.length < 2 ? words.join("") : words.slice(0, -1).join(", ") + (and ? " and " : " or ") + words[words.length - 1];
}

const shown = (key: string) => (key.length > 60 ? key.slice(0, 60) + "…" : key);

function bounded(schema: JsonSchema, n: number, path: string, unit: string): number {
  const { minimum: min, exclusiveMinimum: above, maximum: max } = schema;
  const low = min !== undefined && n < min;
  const high = max !== undefined && n > max;
  const notAbove = above !== undefined && n <= above;
  if (!low && !high && !notAbove) return n;
  if (min !== undefined && max !== undefined) throw new Refusal(path + " goes from " + min + " to " + max + unit + ".");
  if (above !== undefined && max !== undefined)
    throw new Refusal(path + " must be more than " + above + unit + " and at most " + max + unit + ".");
  if (above !== undefined) throw new Refusal(path + " must be more than " + above + unit + ".");
  if (min !== undefined) throw new Refusal(path + " cannot be less than " + min + unit + ".");
  throw new Refusal(path + " can be at most " + max + unit + ".");
}

/** One value read by its schema: numbers given as text become numbers; anything else throws a Refusal. */
function readValue(schema: JsonSchema, value: unknown, path: string): unknown {
  const unit = schema.description?.endsWith("in seconds") ? " s" : "";
  const numberBranch = schema.anyOf?.find((s) => s.type === "number");
  if (numberBranch) {
    const n = typeof value === "number" ? value : typeof value === "string" && DECIMAL.test(value.trim()) ? Number(value) : NaN;
    if (!Number.isFinite(n)) throw new Refusal(path + " must be a number.");
    return bounded(numberBranch, n, path, unit);
  }
  switch (schema.type) {
    case "number":
      if (typeof value !== "number" || !Number.isFinite(value)) throw new Refusal(path + " must be a number.");
      if (schema.enum && !schema.enum.includes(value)) throw new Refusal(path + " is " + listed(schema.enum) + ".");
      return bounded(schema, value, path, unit);
    case "boolean":
      if (typeof value !== "boolean") throw new Refusal(path + " must be true or false.");
      return value;
    case "string":
      if (typeof value !== "string") throw new Refusal(path + " must be text.");
      if (schema.minLength !== undefined && value.length < schema.minLength) throw new Refusal(path + " cannot be empty.");
      if (schema.enum && !schema.enum.includes(value)) throw new Refusal(path + " is " + listed(schema.enum) + ".");
      if (schema.pattern !== undefined && !new RegExp(schema.pattern).test(value))
        throw new Refusal(
          path + " must be " + (schema.description ?? "").replace(/ \(.*\)$/, "").replace(/^./, (c) => c.toLowerCase()) + ".",
        );
      return value;
    case "array": {
      const item = schema.items!;
      // "A clip id" gives "a list of clip ids".
      const what = item.description ? " of " + item.description.replace(/^(a|an) /i, "") + "s" : "";
      if (!Array.isArray(value)) throw new Refusal(path + " must be a list" + what + ".");
      if (
        (schema.minItems !== undefined && value.length < schema.minItems) ||
        (schema.maxItems !== undefined && value.length > schema.maxItems)
      )
        throw new Refusal(path + " holds " + (schema.minItems ?? 0) + " to " + (schema.maxItems ?? "any number of") + " entries.");
      if (item.type !== "object") {
        for (const v of value) if (v === null || v === undefined) throw new Refusal(path + " must be a list" + what + ".");
        try {
          return value.map((v) => readValue(item, v, path));
        } catch {
          throw new Refusal(path + " must be a list" + what + ".");
        }
      }
      return value.map((v, i) => readValue(item, v, path + "[" + i + "]"));
    }
    case "object":
      if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Refusal(path + " must be an object.");
      return readMembers(schema, value as Record<string, unknown>, path, "member", path + ".");
    default:
      return value;
  }
}

/** The members of an object: those it lists, read by their schemas; any other is refused by name. */
function readMembers(
  schema: JsonSchema,
  value: Record<string, unknown>,
  path: string,
  word: string,
  prefix: string,
  own: readonly string[] = [],
): Record<string, unknown> {
  const properties = schema.properties;
  // An object that lists no members (an effect's settings) is read by its method.
  if (!properties) return value;
  const known = Object.keys(properties);
  const unknown = Object.keys(value).filter((key) => !Object.hasOwn(properties, key));
  if (unknown.length > 0) {
    const names = listed(unknown.map(shown), true);
    const has = path + " has no " + word + (unknown.length > 1 ? "s " : " ") + names + ".";
    throw new Refusal(has + (known.length === 0 ? " It takes none." : " It takes " + listed(known, true) + "."));
  }
  const out: Record<string, unknown> = {};
  for (const key of known) {
    const v = value[key];
    // A member given as null is not given.
    if (v === undefined || v === null) continue;
    out[key] = own.includes(key) ? v : readValue(properties[key], v, prefix + key);
  }
  return out;
}

/**
 * A call's arguments as the tool's schema types them: numbers finite and within their bounds
 * (a number given as text read as that number), booleans only true or false, texts exactly one
 * of their choices, no member that the schema does not list, at any depth. Whether a required
 * argument is there is left to the method, which says what is missing in its own words, and so
 * are the arguments named in `own`, which their method reads member by member.
 */
export function readArguments(
  tool: ToolDef,
  params: unknown,
  own: readonly string[] = [],
): { ok: true; args: Record<string, unknown> } | { ok: false; refusal: string } {
  if (params === null || params === undefined) params = {};
  if (typeof params !== "object" || Array.isArray(params))
    return { ok: false, refusal: "Give the arguments of " + tool.method + " as an object, such as {}." };
  try {
    return {
      ok: true,
      args: readMembers(
        { type: "object", properties: tool.properties },
        params as Record<string, unknown>,
        tool.method,
        "argument",
        "",
        own,
      ),
    };
  } catch (error) {
    if (error instanceof Refusal) return { ok: false, refusal: error.message };
    throw error;
  }
}

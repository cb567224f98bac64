// Home's quick starts: a project made for one network's shape, in the workspace that suits it,
// starting from one of the engine's built-in templates or a title.
import { apply_template, templates as builtIn } from "@fennlow/engine";
import { addText } from "../editor/commands";
import { applyEdit, setWorkspace, useEditor } from "../project/session";
import type { Workspace } from "../prefs/workspace";
import { startNewProject } from "../project/driver";

export interface QuickStart {
  id: string;
  name: string;
  platform: string;
  description: string;
  width: number;
  height: number;
  length: number;
  workspace: Workspace;
  firstTool: string;
  title?: string;
  art: string;
  icon: string;
}

const art = (a: string, b: string) => `linear-gradient(135deg, ${a} 0%, ${b} 100%)`;

export const QUICK_STARTS: readonly QuickStart[] = [
  {
    id: "tiktok-hook",
    name: "Hook in three seconds",
    platform: "TikTok",
    description: "A bold title over your best shot, then quick cuts",
    width: 1080,
    height: 1920,
    length: 15,
    workspace: "darazav",
    firstTool: "media",
    title: "Wait for it",
    art: art("#0f172a", "#e11d48"),
    icon: "short-video",
  },
  {
    id: "reels-beat",
    name: "Beat montage",
    platform: "Instagram Reels",
    description: "Clips cut to the music, made for loops",
    width: 1080,
    height: 1920,
    length: 20,
    workspace: "darazav",
    firstTool: "beat",
    art: art("#7c3aed", "#f59e0b"),
    icon: "beat",
  },
  {
    id: "shorts-howto",
    name: "Quick how-to",
    platform: "YouTube Shorts",
    description: "Steps with captions, under a minute",
    width: 1080,
    height: 1920,
    length: 45,
    workspace: "darazav",
    firstTool: "captions",
    title: "How to",
    art: art("#b91c1c", "#f97316"),
    icon: "captions",
  },
  {
    id: "youtube-intro",
    name: "Channel video",
    platform: "YouTube",
    description: "Intro title, chapters with markers, end screen",
    width: 1920,
    height: 1080,
    length: 480,
    workspace: "dadurid",
    firstTool: "media",
    title: "Episode one",
    art: art("#991b1b", "#1f2937"),
    icon: "play-box",
  },
  {
    id: "insta-post",
    name: "Portrait post",
    platform: "Instagram",
    description: "A 4:5 video that fills the feed",
    width: 1080,
    height: 1350,
    length: 30,
    workspace: "darazav",
    firstTool: "media",
    art: art("#db2777", "#fbbf24"),
    icon: "camera",
  },
  {
    id: "podcast-clip",
    name: "Podcast clip",
    platform: "Any network",
    description: "Square, big captions, sound first",
    width: 1080,
    height: 1080,
    length: 60,
    workspace: "dadurid",
    firstTool: "captions",
    art: art("#0f766e", "#0ea5e9"),
    icon: "mic",
  },
  {
    id: "linkedin",
    name: "Work update",
    platform: "LinkedIn",
    description: "Calm widescreen with a lower third",
    width: 1920,
    height: 1080,
    length: 90,
    workspace: "darazav",
    firstTool: "text",
    title: "Name Surname",
    art: art("#1e3a8a", "#38bdf8"),
    icon: "user",
  },
  {
    id: "travel",
    name: "Travel film",
    platform: "Cinema 21:9",
    description: "Wide frames, warm look, music under it all",
    width: 2560,
    height: 1080,
    length: 120,
    workspace: "dadurid",
    firstTool: "music",
    art: art("#9a3412", "#facc15"),
    icon: "film",
  },
];

/** The built-in template a quick start begins from, by its id. */
export const QUICK_START_TEMPLATES: Readonly<Record<string, string>> = {
  "tiktok-hook": "social-hook",
  "shorts-howto": "social-steps",
  "youtube-intro": "social-youtube",
  linkedin: "lower-third",
  travel: "intro-bold",
  "podcast-clip": "social-square-quote",
};

export async function startFromQuickStart(start: QuickStart): Promise<void> {
  setWorkspace(start.workspace);
  await startNewProject({ name: start.name, width: start.width, height: start.height });
  const project = useEditor.getState().project;
  if (!project || project.name !== start.name) return;
  const template = builtIn.find((t) => t.id === QUICK_START_TEMPLATES[start.id]);
  if (template) {
    // The quick start's own shape wins over the template's.
    const shaped = { ...template, format: { width: start.width, height: start.height, presetId: project.settings.presetId } };
    applyEdit((p) => apply_template(p, shaped, 0).project, `Template: ${template.name}`);
  } else if (start.title) {
    addText(start.title, { size: 120, weight: 800 });
  }
  useEditor.setState({ dockTool: start.firstTool || "media", selection: [] });
}

// What Home and the app shell need of the project driver: opening, starting and
// saving projects. The driver proper arrives with the editor; until then a
// project file is checked with the native side and the user is told plainly
// that editing is not part of this build.
import { create } from "zustand";
import { backend } from "../backend/backend";
import { appError } from "../backend/errors";
import { remember_workspace, type Workspace } from "../prefs/workspace";

/** The open that is running ("file:" + path, "new"), or null. A second open waits for it. */
export const useOpening = create<{ key: string | null }>(() => ({ key: null }));

const editorMissing = () => appError("not_found", "The editor isn't part of this build yet.");

async function holdingKey<T>(key: string, run: () => Promise<T>): Promise<T | undefined> {
  if (useOpening.getState().key !== null) return undefined;
  useOpening.setState({ key });
  try {
    return await run();
  } finally {
    useOpening.setState({ key: null });
  }
}

export async function openProjectFile(path: string): Promise<void> {
  await holdingKey(`file:${path}`, async () => {
    await backend.openProject(path);
    throw editorMissing();
  });
}

export interface NewProject {
  name: string;
  width: number;
  height: number;
  presetId?: string;
  workspace: Workspace;
}

export async function startNewProject(project: NewProject): Promise<void> {
  remember_workspace(project.workspace);
  await holdingKey("new", async () => {
    await backend.newProjectPath(project.name);
    throw editorMissing();
  });
}

/** Whether the open project has changes that are not saved. */
export function needsSave(): boolean {
  return false;
}

export async function saveCurrentProject(): Promise<void> {}

// The facts of a file, and "Make it fit": an export of the open project made for
// one network, written beside the file under a name of its own.
import { estimate_export_size, project_duration, type Project } from "@fennlow/engine";
import { backend } from "../backend";
import { run_export } from "../export/driver";
import { settingsFor } from "../export/sheet_logic";
import { socialApi } from "../social/api";
import { providerOf, type Platform } from "../social/providers";
import { factsFromProbe, fitPreset, type Facts, type PostRequest, type ProbedMedia } from "./checks";

/** The facts of one file, or null when the probe fails or says nothing of it. */
export async function probeFacts(path: string): Promise<Facts | null> {
  try {
    const [entry] = (await backend.probeMedia([path])) as { ok?: ProbedMedia }[];
    return entry?.ok ? factsFromProbe(path, entry.ok) : null;
  } catch {
    return null;
  }
}

export type FitState =
  { state: "running"; fraction: number } | { state: "done"; file: string; facts: Facts } | { state: "failed"; message: string };

/**
 * Exports the project for the network beside `file` and answers the path the export wrote
 * (numbered when the name was taken: no file is ever replaced) with its facts.
 */
export async function makeItFit(
  network: Platform,
  file: string,
  project: Project,
  facts: Facts,
  request: Pick<PostRequest, "asReel">,
  onFraction: (fraction: number) => void,
): Promise<{ file: string; facts: Facts }> {
  const settings = settingsFor(fitPreset(network, facts, request), project);
  const jobId = "fit-" + network + "-" + Date.now();
  const unlisten = await backend.onExportProgress((e) => {
    if (e.jobId === jobId) onFraction(0.08 + 0.92 * e.fraction);
  });
  try {
    const path = await socialApi.siblingPath(file, providerOf(network)?.name ?? network, settings.container);
    const written = await run_export(project, settings, path, jobId, (phase, fraction) => {
      if (phase === "text") onFraction(0.08 * fraction);
    });
    const probed = await probeFacts(written);
    if (probed) return { file: written, facts: probed };
    const duration = project_duration(project);
    return {
      file: written,
      facts: {
        duration,
        width: settings.width,
        height: settings.height,
        codec: settings.videoCodec,
        container: settings.container,
        fps: settings.fps.num / settings.fps.den,
        bytes: estimate_export_size(settings, duration),
      },
    };
  } finally {
    unlisten();
  }
}

// The publish sheet's work: fitting versions made per network, and starting the uploads.
import { useState } from "react";
import type { Project } from "@fennlow/engine";
import { backend } from "../backend";
import { errorMessage } from "../backend/errors";
import type { Platform } from "../social/providers";
import { publishTargets } from "../social/store";
import type { SocialAccount } from "../social/types";
import type { Facts } from "./checks";
import { makeItFit, type FitState } from "./fit";
import { COVER_FRAMES, target, targetAccounts, type buildPostRequest, type NetworkChoices } from "./sheet_logic";

type Request = ReturnType<typeof buildPostRequest>;

/** Fitting versions of the file, one per network asked for. */
export function useFits(file: string, project: Project | null, facts: Facts | null | undefined) {
  const [fits, setFits] = useState<Partial<Record<Platform, FitState>>>({});
  const fit = async (network: Platform, request: Request) => {
    if (!project || !facts) return;
    setFits((f) => ({ ...f, [network]: { state: "running", fraction: 0 } }));
    try {
      const made = await makeItFit(network, file, project, facts, request, (fraction) =>
        setFits((f) => (f[network]?.state === "running" ? { ...f, [network]: { state: "running", fraction } } : f)),
      );
      setFits((f) => ({ ...f, [network]: { state: "done", ...made } }));
    } catch (e) {
      setFits((f) => ({ ...f, [network]: { state: "failed", message: errorMessage(e) } }));
    }
  };
  return { fits, fit, fitting: Object.values(fits).some((f) => f?.state === "running") };
}

export interface Sending {
  file: string;
  accounts: readonly SocialAccount[];
  chosen: readonly string[];
  nets: readonly Platform[];
  coverIndex: number;
  choices: Partial<Record<Platform, NetworkChoices>>;
  fits: Partial<Record<Platform, FitState>>;
  requestOf: (network: Platform) => Request;
}

/** Starting the uploads: the jobs made once they are sent, or the error that stopped them. */
export function usePublishRun() {
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState("");
  const [sent, setSent] = useState<string[] | null>(null);

  const publish = async ({ file, accounts, chosen, nets, coverIndex, choices, fits, requestOf }: Sending) => {
    setError("");
    setStarting(true);
    try {
      let thumbnail: string | undefined;
      if (nets.includes("youtube")) {
        const big = await backend.filmstrip(file, COVER_FRAMES, 720).catch(() => [] as string[]);
        const frame = big[coverIndex];
        if (frame && !frame.startsWith("data:")) thumbnail = frame;
      }
      const targets = targetAccounts(accounts, chosen).map((account) => {
        const network = account.platform as Platform;
        const request = requestOf(network);
        if (network === "youtube" && thumbnail && choices.youtube?.thumbnail !== false) request.thumbnail = thumbnail;
        const fitted = fits[network];
        return target(account.key, request, fitted?.state === "done" ? fitted.file : undefined);
      });
      const made = await publishTargets(file, targets);
      setSent(made.map((j) => j.id));
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setStarting(false);
    }
  };

  return { starting, error, sent, publish };
}

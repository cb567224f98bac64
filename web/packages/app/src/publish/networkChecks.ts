// The post each chosen network would get and its checks against the file: what the sheet shows
// per network and whether it may publish.
import type { Platform } from "../social/providers";
import type { SocialAccount } from "../social/types";
import { isReady, networkIssues, type Facts, type Issue } from "./checks";
import type { FitState } from "./fit";
import { nameOf } from "./names";
import {
  buildPostRequest,
  chosenNetworks,
  tiktokBrandBlock,
  type AccountOptions,
  type NetworkChoices,
  type SharedWords,
} from "./sheet_logic";

export interface PostState {
  accounts: readonly SocialAccount[];
  chosen: readonly string[];
  options: Record<string, AccountOptions>;
  facts: Facts | null | undefined;
  fits: Partial<Record<Platform, FitState>>;
  choices: Partial<Record<Platform, NetworkChoices>>;
  shared: SharedWords;
  coverIndex: number;
}

export function networkChecks({ accounts, chosen, options, facts, fits, choices, shared, coverIndex }: PostState) {
  const chosenAccounts = accounts.filter((a) => chosen.includes(a.key));
  const nets = chosenNetworks(accounts, chosen);
  // The first chosen account of a network speaks for its options.
  const optionsOf = (network: Platform): AccountOptions => {
    const keys = chosenAccounts.filter((a) => a.platform === network).map((a) => a.key);
    const all = keys.map((k) => options[k] ?? {});
    const limits = all.map((o) => o.maxDuration).filter((d): d is number => d !== undefined);
    return { ...(all[0] ?? {}), maxDuration: limits.length > 0 ? Math.min(...limits) : undefined };
  };
  const factsOf = (network: Platform): Facts | null => {
    const fit = fits[network];
    return fit?.state === "done" ? fit.facts : (facts ?? null);
  };
  const requestOf = (network: Platform) =>
    buildPostRequest(network, shared, choices[network], facts ?? null, coverIndex, optionsOf(network));
  const issuesOf = (network: Platform): Issue[] => {
    const f = factsOf(network);
    const out = f ? networkIssues(network, nameOf(network), f, requestOf(network), { maxDuration: optionsOf(network).maxDuration }) : [];
    const brand = network === "tiktok" ? tiktokBrandBlock(choices.tiktok) : null;
    if (brand) out.push({ level: "block", text: brand, media: false, fixable: false });
    return out;
  };
  const checks = Object.fromEntries(nets.map((n) => [n, issuesOf(n)])) as Partial<Record<Platform, Issue[]>>;
  // Until the file's facts are known its checks are not either: nothing is ready to publish yet.
  const checking = facts === undefined;
  const blocked = checking || nets.some((n) => !isReady(checks[n] ?? []));
  return { chosenAccounts, nets, optionsOf, factsOf, requestOf, checks, checking, blocked };
}

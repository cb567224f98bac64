// A tab per chosen network, marked ready or not once the file is checked, over that network's
// fields and checks.
import type { Platform } from "../social/providers";
import { ChecksBox } from "./ChecksBox";
import { isReady, type Facts, type Issue } from "./checks";
import type { FitState } from "./fit";
import { nameOf } from "./names";
import { NetworkFields } from "./NetworkFields";
import type { AccountOptions, buildPostRequest, NetworkChoices, SharedWords } from "./sheet_logic";

export function NetworkTabs({
  nets,
  current,
  onTab,
  checks,
  checking,
  words,
  choices,
  optionsOf,
  factsOf,
  requestOf,
  onChoose,
  fits,
  canFit,
  onFit,
}: {
  nets: readonly Platform[];
  current: Platform;
  onTab: (network: Platform) => void;
  checks: Partial<Record<Platform, Issue[]>>;
  checking: boolean;
  words: SharedWords;
  choices: Partial<Record<Platform, NetworkChoices>>;
  optionsOf: (network: Platform) => AccountOptions;
  factsOf: (network: Platform) => Facts | null;
  requestOf: (network: Platform) => ReturnType<typeof buildPostRequest>;
  onChoose: (network: Platform, change: Partial<NetworkChoices>) => void;
  fits: Partial<Record<Platform, FitState>>;
  canFit: (network: Platform) => boolean;
  onFit: (network: Platform) => void;
}) {
  return (
    <>
      <div className="publish-tabs" role="tablist" aria-label="Networks">
        {nets.map((n) => {
          const ok = isReady(checks[n] ?? []);
          const dot = checking ? "" : ok ? " is-ready" : " is-blocked";
          return (
            <button
              key={n}
              type="button"
              role="tab"
              aria-selected={n === current}
              className={"publish-tab" + (n === current ? " is-selected" : "")}
              onClick={() => onTab(n)}
            >
              {nameOf(n)}
              <span
                className={"publish-dot" + dot}
                role="img"
                aria-label={checking ? "Checking the file" : ok ? "Ready" : "Needs a change"}
              />
            </button>
          );
        })}
      </div>
      <div className="publish-panel" role="tabpanel" aria-label={nameOf(current)}>
        <NetworkFields
          network={current}
          words={words}
          choices={choices[current] ?? {}}
          options={optionsOf(current)}
          facts={factsOf(current)}
          request={requestOf(current)}
          onChange={(change) => onChoose(current, change)}
        />
        <ChecksBox
          network={current}
          issues={checks[current] ?? []}
          checking={checking}
          fit={fits[current]}
          canFit={canFit(current)}
          onFit={() => onFit(current)}
        />
      </div>
    </>
  );
}

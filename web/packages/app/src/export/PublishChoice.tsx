import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { tooltipProps } from "../kit/tooltip";
import type { ReactNode } from "react";
import { socialProviders, type ProviderStatus } from "../social/providers";

export interface PublishChoiceProps {
  /** The networks as the native side answered them (empty until the social load finished). */
  providers: readonly ProviderStatus[];
  loaded: boolean;
  /** The social load failed: nothing is known about the networks yet. */
  failed: boolean;
  chosen: readonly string[];
  onToggle: (platform: string) => void;
  onRetry: () => void;
}

/** "Then publish to": a chip per configured network, or why there is none. */
export function PublishChoice({ providers, loaded, failed, chosen, onToggle, onRetry }: PublishChoiceProps) {
  const chips = socialProviders.filter((p) => providers.some((s) => s.platform === p.platform && s.configured));
  let body: ReactNode = null;
  if (chips.length > 0) {
    body = (
      <div className="export-chips">
        {chips.map((p) => {
          const on = chosen.includes(p.platform);
          return (
            <button
              key={p.platform}
              type="button"
              className="export-chip"
              aria-pressed={on}
              {...tooltipProps("Choose the " + p.name + " account and words after the export")}
              onClick={() => onToggle(p.platform)}
            >
              <Icon name={p.icon} size={14} />
              {p.name}
            </button>
          );
        })}
      </div>
    );
  } else if (failed && !loaded) {
    // A failed load says nothing about the build: the networks may well be set up.
    body = (
      <div className="export-publish__failure">
        <p className="sheet-text" role="alert">
          The networks to publish to didn't load.
        </p>
        <Button variant="secondary" size="s" onClick={onRetry}>
          Try again
        </Button>
      </div>
    );
  } else if (loaded) {
    body = <p className="sheet-text">Publishing isn't set up in this build yet.</p>;
  }
  return (
    <section className="export-publish" aria-label="Then publish to">
      <h3>Then publish to</h3>
      {body}
    </section>
  );
}

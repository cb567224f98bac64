// The accounts to post to, with buttons to connect a network set up but without an account, or
// the accounts list itself when there is no account yet.
import { Button } from "../kit/Button";
import { AccountsList } from "../social/AccountsList";
import { socialProviders } from "../social/providers";
import { connectAccount, useSocial } from "../social/store";
import { AccountToggle } from "./AccountToggle";

export function AccountsPicker({ chosen, onToggle }: { chosen: readonly string[]; onToggle: (key: string, on: boolean) => void }) {
  const loaded = useSocial((s) => s.loaded);
  const accounts = useSocial((s) => s.accounts);
  const providers = useSocial((s) => s.providers);
  const connecting = useSocial((s) => s.connecting);
  // A failure of a connection started elsewhere (the posts screen's accounts) is not this sheet's.
  const connectError = useSocial((s) => (s.connectError?.from === "publish" ? s.connectError : undefined));
  const configured = socialProviders.filter((p) => providers.find((s) => s.platform === p.platform)?.configured);
  const unset = socialProviders.filter((p) => !providers.find((s) => s.platform === p.platform)?.configured);
  if (loaded && accounts.length === 0) return <AccountsList from="publish" />;
  return (
    <div className="publish-accounts">
      {!loaded
        ? Array.from({ length: 3 }, (_, i) => <div key={i} className="publish-account is-placeholder" aria-hidden />)
        : accounts.map((account) => (
            <AccountToggle
              key={account.key}
              account={account}
              checked={chosen.includes(account.key)}
              onChange={(on) => onToggle(account.key, on)}
            />
          ))}
      {loaded &&
        configured
          .filter((p) => !accounts.some((a) => a.platform === p.platform))
          .map((p) => (
            <Button
              key={p.platform}
              size="s"
              disabled={connecting !== undefined}
              onClick={() => void connectAccount(p.platform, "publish")}
            >
              {connecting === p.platform ? "Waiting for the browser" : "Connect " + p.name}
            </Button>
          ))}
      {loaded && unset.length > 0 && <p className="publish-note">{unset.map((p) => p.name).join(", ") + ": not set up yet"}</p>}
      {connectError && (
        <p className="social-error" role="alert">
          {connectError.message}
        </p>
      )}
    </div>
  );
}

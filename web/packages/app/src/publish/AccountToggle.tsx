// An account to post to, switched on or off; one that needs connecting again cannot be chosen.
import { tooltipProps } from "../kit/tooltip";
import { AccountAvatar } from "../social/AccountAvatar";
import type { SocialAccount } from "../social/types";
import { nameOf } from "./names";

export function AccountToggle({
  account,
  checked,
  onChange,
}: {
  account: SocialAccount;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  const line = nameOf(account.platform) + (account.handle ? " · " + account.handle : "");
  return (
    <label
      className={"fen-switch publish-account" + (account.needsReconnect ? " is-disabled" : "")}
      {...(account.needsReconnect ? tooltipProps("Connect this account again in Accounts") : {})}
    >
      <AccountAvatar account={account} size={28} />
      <span className="publish-account__text">
        <span className="publish-account__name">{account.name}</span>
        <small>{account.needsReconnect ? "Connect again" : line}</small>
      </span>
      <input
        type="checkbox"
        role="switch"
        aria-label={account.name + " on " + nameOf(account.platform)}
        checked={checked && !account.needsReconnect}
        disabled={account.needsReconnect}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span className="fen-switch__track" aria-hidden />
    </label>
  );
}

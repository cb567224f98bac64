import { useId, useState } from "react";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { toast } from "../kit/toast";
import { AccountAvatar } from "./AccountAvatar";
import { PlatformGlyph } from "./PlatformGlyph";
import { kindLabel, socialProviders, type ProviderRow } from "./providers";
import { connectAccount, disconnectAccount, useSocial, type ConnectPlace } from "./store";
import type { SocialAccount } from "./types";
import "./social.css";

const WAITING = "Waiting for the browser";

/** One section per network: its accounts and the buttons that connect, connect again and disconnect. */
/** `from`: the view the list stands in; it shows only the failures of connections started there. */
export function AccountsList({ only, from = "accounts" }: { only?: readonly string[]; from?: ConnectPlace }) {
  const loaded = useSocial((s) => s.loaded);
  const rows = only ? socialProviders.filter((p) => only.includes(p.platform)) : socialProviders;
  if (!loaded) {
    return (
      <p className="social-loading" role="status">
        Loading your accounts
      </p>
    );
  }
  return (
    <div className="social-networks">
      {rows.map((row) => (
        <NetworkSection key={row.platform} row={row} from={from} />
      ))}
    </div>
  );
}

function NetworkSection({ row, from }: { row: ProviderRow; from: ConnectPlace }) {
  const headingId = useId();
  const configured = useSocial((s) => s.providers.find((p) => p.platform === row.platform)?.configured === true);
  const accounts = useSocial((s) => s.accounts);
  const connecting = useSocial((s) => s.connecting);
  const connectError = useSocial((s) => s.connectError);
  const mine = accounts.filter((a) => a.platform === row.platform);
  const connectingHere = connecting === row.platform;
  const label = connectingHere ? WAITING : mine.length > 0 ? "Add another" : "Connect";
  const spoken = connectingHere ? WAITING : mine.length > 0 ? `Add another ${row.name} account` : `Connect ${row.name}`;
  return (
    <section className="social-network" aria-labelledby={headingId}>
      <div className="social-network__head">
        <PlatformGlyph platform={row.platform} />
        <div className="social-network__title">
          <h3 id={headingId}>{row.name}</h3>
          <p>{row.posts}</p>
        </div>
        {configured ? (
          <Button
            variant="secondary"
            size="s"
            icon={connectingHere ? undefined : "add"}
            disabled={connecting !== undefined}
            aria-label={spoken}
            onClick={() => void connectAccount(row.platform, from)}
          >
            {label}
          </Button>
        ) : (
          <span className="social-network__unset">Not set up yet</span>
        )}
      </div>
      {connectError?.platform === row.platform && connectError.from === from && (
        <p className="social-error" role="alert">
          {connectError.message}
        </p>
      )}
      {row.platform === "tiktok" && configured && (
        <p className="social-note">Until TikTok approves Fennlow, posts are visible only to you.</p>
      )}
      {mine.length > 0 && (
        <ul className="social-network__accounts">
          {mine.map((account) => (
            <AccountRow key={account.key} account={account} connecting={connecting} from={from} />
          ))}
        </ul>
      )}
    </section>
  );
}

function AccountRow({ account, connecting, from }: { account: SocialAccount; connecting: string | undefined; from: ConnectPlace }) {
  const [leaving, setLeaving] = useState(false);
  const disconnect = async () => {
    setLeaving(true);
    try {
      await disconnectAccount(account.key);
    } catch (e) {
      toast(errorMessage(e), { tone: "error" });
    } finally {
      setLeaving(false);
    }
  };
  const reconnecting = connecting === account.platform;
  return (
    <li className="social-account">
      <AccountAvatar account={account} size={28} />
      <div className="social-account__text">
        <span className="social-account__name">{account.name}</span>
        {account.needsReconnect ? (
          <span className="social-account__line social-error">Connect again to keep posting</span>
        ) : (
          <span className="social-account__line">{account.handle ? account.handle : kindLabel(account.kind)}</span>
        )}
      </div>
      {account.needsReconnect && (
        <Button
          variant="secondary"
          size="s"
          disabled={connecting !== undefined}
          aria-label={reconnecting ? WAITING : `Connect again to ${account.name}`}
          onClick={() => void connectAccount(account.platform, from)}
        >
          {reconnecting ? WAITING : "Connect again"}
        </Button>
      )}
      <Button
        variant="ghost"
        size="s"
        disabled={leaving}
        aria-label={`${leaving ? "Disconnecting" : "Disconnect"} ${account.name}`}
        onClick={() => void disconnect()}
      >
        {leaving ? "Disconnecting" : "Disconnect"}
      </Button>
    </li>
  );
}

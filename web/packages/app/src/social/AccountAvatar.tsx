import { useState } from "react";
import { Icon } from "../kit/Icon";
import { providerOf } from "./providers";
import { avatarSrc, initials } from "./store";
import type { SocialAccount } from "./types";

/** The account's picture, or its initials when it has none or the picture fails, with the network's badge. */
export function AccountAvatar({ account, size = 32 }: { account: Pick<SocialAccount, "name" | "avatar" | "platform">; size?: number }) {
  const src = avatarSrc(account.avatar);
  const [failed, setFailed] = useState<string | undefined>(undefined);
  const picture = src !== undefined && failed !== src;
  return (
    <span className="social-avatar" data-platform={account.platform} style={{ width: size, height: size }} aria-hidden>
      {picture ? (
        <img className="social-avatar__picture" src={src} alt="" draggable={false} onError={() => setFailed(src)} />
      ) : (
        <span className="social-avatar__initials" style={{ fontSize: Math.max(9, Math.round(size * 0.38)) }}>
          {initials(account.name)}
        </span>
      )}
      <span className="social-avatar__badge">
        <Icon name={providerOf(account.platform)?.icon ?? ""} size={10} />
      </span>
    </span>
  );
}

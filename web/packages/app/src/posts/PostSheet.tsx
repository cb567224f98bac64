import { useMemo, useState } from "react";
import { backend } from "../backend/backend";
import { Name } from "../kit/bidi";
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { Sheet } from "../kit/Sheet";
import { AccountAvatar } from "../social/AccountAvatar";
import { providerOf } from "../social/providers";
import type { SocialAccount } from "../social/types";
import { LineChart } from "./charts";
import { SHEET_KINDS, TILE_LABELS, sheetDays } from "./dashboard";
import { latest, mediaSrc, present } from "./data";
import { dailySeries, formatCount, numberText, postDateText, usualRatio, usualText, type Post } from "./insights";

/** A post's picture, or the film icon when it has none or the file is gone. */
export function Thumb({ post, large }: { post: Post; large?: boolean }) {
  const src = mediaSrc(post.thumb);
  const [failed, setFailed] = useState<string | undefined>(undefined);
  const classes = ["posts-thumb", post.vertical === true && "is-vertical", large && "is-large"].filter(Boolean).join(" ");
  return (
    <span className={classes} aria-hidden>
      {src !== undefined && failed !== src ? (
        <img src={src} alt="" draggable={false} loading="lazy" onError={() => setFailed(src)} />
      ) : (
        <Icon name="film" size={large ? 28 : 16} />
      )}
    </span>
  );
}

export function PostSheet({
  post,
  shown,
  account,
  now,
  onClose,
}: {
  post: Post;
  shown: readonly Post[];
  account: SocialAccount | undefined;
  now: number;
  onClose: () => void;
}) {
  const network = providerOf(post.platform)?.name ?? post.platform;
  const title = post.title || "Untitled";
  const days = sheetDays(post, now);
  const series = useMemo(() => dailySeries([post], "views", days, now), [post, days, now]);
  const ratio = useMemo(() => usualRatio(post, shown, now), [post, shown, now]);
  const last = latest(post);
  const url = post.url;
  return (
    <Sheet label={post.title || "Post"} width={720} onClose={onClose} className="posts-sheet">
      <div className="posts-sheet__head">
        <Thumb post={post} large />
        <div className="posts-sheet__title">
          <h2>{title}</h2>
          <p className="posts-sheet__line">
            {account && <AccountAvatar account={account} size={20} />}
            <span>
              <Name>{account?.name ?? network}</Name> on {network} · {postDateText(post.publishedAt, now)}
            </span>
          </p>
          {ratio !== undefined && <p className="posts-sheet__usual">{usualText(ratio)}</p>}
        </div>
      </div>
      <div className="posts-sheet__tiles">
        {SHEET_KINDS.map((kind) => {
          const v = present(last, kind);
          if (v === undefined) return null;
          return (
            <div key={kind} className="posts-sheet__tile">
              <span>{TILE_LABELS[kind]}</span>
              <strong>{numberText(kind, v)}</strong>
            </div>
          );
        })}
      </div>
      <h3>Views each day</h3>
      <LineChart series={series} text={formatCount} height={180} description="Views each day since it was posted" />
      <div className="sheet-actions posts-sheet__actions">
        {url && (
          <Button variant="secondary" icon="external-link" onClick={() => void backend.openUrl(url).catch(() => undefined)}>
            {`Open on ${network}`}
          </Button>
        )}
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </div>
    </Sheet>
  );
}

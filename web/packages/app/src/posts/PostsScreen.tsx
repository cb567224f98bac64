// The posts and insights screen: how the connected accounts' videos do, drawn
// from the posts cache of the social store.
import { useEffect, useMemo, useState } from "react";
import { Button, IconButton } from "../kit/Button";
import { Segmented, Select } from "../kit/controls";
import { isolate } from "../kit/bidi";
import { Icon } from "../kit/Icon";
import { useScreen } from "../kit/screen";
import { AccountsList } from "../social/AccountsList";
import { AccountsSheet } from "../social/AccountsSheet";
import { PlatformGlyph } from "../social/PlatformGlyph";
import { providerOf } from "../social/providers";
import { loadSocial, refreshPosts, useSocial } from "../social/store";
import type { SocialAccount } from "../social/types";
import { UploadsCard } from "../social/uploads";
import { HeatGrid, LineChart, NetworkBars, Sparkline } from "./charts";
import { TILE_LABELS, lastReading, notesToShow, shownPosts, tableRows, tileKinds, type Period } from "./dashboard";
import { latest, present, readPosts } from "./data";
import {
  bestTimeText,
  bestTimes,
  dailySeries,
  changeTrend,
  formatChange,
  formatCount,
  numberText,
  periodTotals,
  postDateText,
  rowViews,
  updatedText,
  viewsByNetwork,
  type NumberKind,
  type Post,
} from "./insights";
import { PostSheet, Thumb } from "./PostSheet";
import "./posts.css";

const TIMER_MS = 600_000;
const PERIODS = [
  { value: "7" as Period, label: "7 days" },
  { value: "30" as Period, label: "30 days" },
  { value: "90" as Period, label: "90 days" },
];

const nowSeconds = () => Math.floor(Date.now() / 1000);
const ignore = () => undefined;

/** Loads the store, refreshes what is stale, keeps it fresh while shown, and takes Escape back. */
function useScreenLife(sheetOpen: boolean) {
  const back = useScreen((s) => s.back);
  useEffect(() => {
    loadSocial()
      .then(() => refreshPosts({ stale: 15 }), ignore)
      .catch(ignore);
    const timer = setInterval(() => void refreshPosts({ stale: 30 }).catch(ignore), TIMER_MS);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    if (sheetOpen) return;
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT")) return;
      if (document.querySelector(".scrim")) return;
      back();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [back, sheetOpen]);
}

/** Draws again each minute so that "Updated … ago" keeps up. */
function useMinuteTick() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), 60_000);
    return () => clearInterval(timer);
  }, []);
}

export default function PostsScreen() {
  const back = useScreen((s) => s.back);
  const loaded = useSocial((s) => s.loaded);
  const accounts = useSocial((s) => s.accounts);
  const cache = useSocial((s) => s.cache);
  const refreshing = useSocial((s) => s.refreshing);
  const [period, setPeriod] = useState<Period>("30");
  const [filter, setFilter] = useState("all");
  const [kind, setKind] = useState<NumberKind>("views");
  const [opened, setOpened] = useState<string | null>(null);
  useScreenLife(opened !== null);
  useMinuteTick();

  const now = nowSeconds();
  // A chosen account that was disconnected meanwhile falls back to all of them.
  const chosen = filter !== "all" && !accounts.some((a) => a.key === filter) ? "all" : filter;
  const posts = useMemo(() => readPosts(cache), [cache]);
  const shown = useMemo(() => shownPosts(posts, accounts, chosen), [posts, accounts, chosen]);
  const hasAccounts = accounts.length > 0;
  const last = lastReading(cache, accounts);
  const openedPost = opened === null ? undefined : shown.find((p) => p.key === opened);

  return (
    <div className="posts">
      <header className="posts-bar">
        <Button variant="ghost" icon="chevron-left" tooltip="Back" kbd="Esc" onClick={back}>
          Back
        </Button>
        <h1>Posts and insights</h1>
        <span className="posts-bar__tools">
          {hasAccounts && (
            <>
              <Select
                small
                ariaLabel="Account"
                value={chosen}
                options={[
                  { value: "all", label: "All accounts" },
                  ...accounts.map((a) => ({ value: a.key, label: `${isolate(a.name)} on ${providerOf(a.platform)?.name ?? a.platform}` })),
                ]}
                onChange={setFilter}
              />
              <Segmented value={period} options={PERIODS} onChange={setPeriod} ariaLabel="Period" size="s" />
              <span className="posts-bar__status" role="status">
                {refreshing ? "Updating" : updatedText(last, now)}
              </span>
              <IconButton
                icon="loop"
                label="Update now"
                className={refreshing ? "is-turning" : undefined}
                disabled={refreshing}
                onClick={() => void refreshPosts().catch(ignore)}
              />
            </>
          )}
          <AccountsButton />
        </span>
      </header>
      <main className="posts-body">
        {loaded && !hasAccounts ? (
          <section className="posts-empty">
            <h2>See how your videos do</h2>
            <p>Connect an account to post straight from Fennlow and follow the numbers here.</p>
            <AccountsList />
          </section>
        ) : (
          <Dashboard
            shown={shown}
            accounts={accounts}
            filter={chosen}
            period={period}
            kind={kind}
            onKind={setKind}
            onOpen={setOpened}
            now={now}
          />
        )}
      </main>
      {openedPost && (
        <PostSheet
          post={openedPost}
          shown={shown}
          account={accounts.find((a) => a.key === openedPost.account)}
          now={now}
          onClose={() => setOpened(null)}
        />
      )}
    </div>
  );
}

/**
 * "Accounts" and its sheet, with the sheet's state of their own: opening it draws only the sheet,
 * not the screen under it again. (The screen's Escape goes back only while no sheet is over it.)
 */
function AccountsButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button variant="secondary" size="s" icon="user" onClick={() => setOpen(true)}>
        Accounts
      </Button>
      {open && <AccountsSheet onClose={() => setOpen(false)} />}
    </>
  );
}

function Dashboard({
  shown,
  accounts,
  filter,
  period,
  kind,
  onKind,
  onOpen,
  now,
}: {
  shown: readonly Post[];
  accounts: readonly SocialAccount[];
  filter: string;
  period: Period;
  kind: NumberKind;
  onKind: (kind: NumberKind) => void;
  onOpen: (key: string) => void;
  now: number;
}) {
  const cache = useSocial((s) => s.cache);
  const days = Number(period);
  // Each list keeps the now of its last computation until one of its inputs changes.
  const kinds = useMemo(() => tileKinds(shown), [shown]);
  const kindsKey = kinds.join();
  const tiles = useMemo(() => periodTotals(shown, kinds, days, now), [shown, days, kindsKey]); // eslint-disable-line react-hooks/exhaustive-deps
  // The chosen number, or views when its tile is not shown for these posts.
  const charted = kinds.includes(kind) ? kind : "views";
  const series = useMemo(() => dailySeries(shown, charted, days, now), [shown, charted, days]); // eslint-disable-line react-hooks/exhaustive-deps
  const best = useMemo(() => bestTimes(shown, now), [shown]); // eslint-disable-line react-hooks/exhaustive-deps
  const bars = useMemo(() => viewsByNetwork(shown, days, now), [shown, days]); // eslint-disable-line react-hooks/exhaustive-deps
  const notes = notesToShow(cache, accounts, filter);
  const rows = tableRows(shown);
  const label = TILE_LABELS[charted];

  return (
    <>
      <UploadsCard />
      {notes.map((n) => (
        <p key={n.account} className="posts-note">
          <Icon name="info" size={16} />
          <span>{n.text}</span>
        </p>
      ))}
      <div className="posts-tiles">
        {tiles.map((t) => {
          const change = formatChange(t.change);
          return (
            <button
              key={t.key}
              type="button"
              className={`posts-tile is-${changeTrend(t.change)}`}
              aria-pressed={t.key === charted}
              onClick={() => onKind(t.key)}
            >
              <span className="posts-tile__label">{TILE_LABELS[t.key]}</span>
              <strong className="posts-tile__value">{numberText(t.key, t.value)}</strong>
              <span className="posts-tile__change">{change || `Last ${days} days`}</span>
            </button>
          );
        })}
      </div>
      <section className="posts-card">
        <h2>{label} each day</h2>
        <LineChart series={series} text={(v) => numberText(charted, v)} description={`${label} each day for the last ${days} days`} />
      </section>
      <div className="posts-pair">
        <section className="posts-card">
          <h2>Best times to post</h2>
          {best.best.length > 0 ? (
            <ol className="posts-best">
              {best.best.map((cell, i) => (
                <li key={`${cell.day}-${cell.block}`}>{i === 0 ? <strong>{bestTimeText(cell)}</strong> : bestTimeText(cell)}</li>
              ))}
            </ol>
          ) : (
            <p className="posts-muted">A few more posts and Fennlow can tell.</p>
          )}
          <HeatGrid grid={best.grid} />
        </section>
        <section className="posts-card">
          <h2>Views by network</h2>
          <NetworkBars rows={bars} />
        </section>
      </div>
      <section className="posts-card">
        <h2>Posts</h2>
        <PostsTable rows={rows} accounts={accounts} days={days} now={now} onOpen={onOpen} />
      </section>
    </>
  );
}

const FIRST_ROWS = 40;
const MORE_ROWS = 200;

/**
 * How many table rows to draw: the first screenful at once, the rest a step per
 * frame after, so that a long history of posts does not hold up the screen.
 */
function useRowsInSteps(total: number): number {
  const [drawn, setDrawn] = useState(FIRST_ROWS);
  useEffect(() => {
    if (drawn >= total) return;
    const frame = requestAnimationFrame(() => setDrawn((n) => n + MORE_ROWS));
    return () => cancelAnimationFrame(frame);
  }, [drawn, total]);
  return drawn;
}

function count(post: Post, kind: NumberKind): string {
  const v = present(latest(post), kind);
  return v === undefined ? "" : formatCount(v);
}

function PostsTable({
  rows,
  accounts,
  days,
  now,
  onOpen,
}: {
  rows: readonly Post[];
  accounts: readonly SocialAccount[];
  days: number;
  now: number;
  onOpen: (key: string) => void;
}) {
  const names = new Map(accounts.map((a) => [a.key, a.name]));
  const drawn = useRowsInSteps(rows.length);
  return (
    <table className="posts-table" aria-label="Posts">
      <thead>
        <tr>
          <th scope="col">Post</th>
          <th scope="col">Views</th>
          <th scope="col">Likes</th>
          <th scope="col">Comments</th>
          <th scope="col">Shares</th>
          <th scope="col">{`Last ${days} days`}</th>
        </tr>
      </thead>
      <tbody>
        {rows.length === 0 ? (
          <tr>
            <td colSpan={6} className="posts-muted">
              No videos here yet.
            </td>
          </tr>
        ) : (
          rows.slice(0, drawn).map((post) => {
            const network = providerOf(post.platform)?.name ?? post.platform;
            return (
              <tr
                key={post.key}
                tabIndex={0}
                onClick={() => onOpen(post.key)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter" && e.key !== " ") return;
                  e.preventDefault();
                  onOpen(post.key);
                }}
              >
                <td>
                  <span className="posts-row">
                    <Thumb post={post} />
                    <span className="posts-row__text">
                      <span className="posts-row__title">{post.title || "Untitled"}</span>
                      <span className="posts-row__line">
                        <PlatformGlyph platform={post.platform} size={10} />
                        {names.get(post.account) ?? network} · {postDateText(post.publishedAt, now)}
                        {post.fromFennlow === true && <span className="posts-row__ours">From Fennlow</span>}
                      </span>
                    </span>
                  </span>
                </td>
                <td>{count(post, "views")}</td>
                <td>{count(post, "likes")}</td>
                <td>{count(post, "comments")}</td>
                <td>{count(post, "shares")}</td>
                <td>
                  <Sparkline values={rowViews(post, days, now)} />
                </td>
              </tr>
            );
          })
        )}
      </tbody>
    </table>
  );
}

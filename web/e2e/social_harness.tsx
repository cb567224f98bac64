// A stand-in for the screens that will offer the accounts sheet: an "Accounts"
// button over the real page that opens the real sheet, and a toast host for the
// list's messages. Run inside the page by the page tests (social_bundle.ts).
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { listen } from "../packages/app/src/backend/backend";
import { ToastHost } from "../packages/app/src/kit/toast";
import { AccountsSheet } from "../packages/app/src/social";

interface Marks {
  /** When the button was clicked, and when the sheet's list first stood in the page. */
  openedAt: number[];
  shownAt: number[];
  /** Each social command the page sent: when it left and when its answer was read. */
  calls: { command: string; start: number; end: number }[];
}

declare global {
  interface Window {
    __socialHarness?: Marks;
  }
}

const marks: Marks = (window.__socialHarness = { openedAt: [], shownAt: [], calls: [] });

const pageFetch = window.fetch.bind(window);
window.fetch = async (input, init) => {
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  const command = /\/ipc\/(social_[a-z_]+)/.exec(url)?.[1];
  if (!command) return pageFetch(input, init);
  const start = performance.now();
  const response = await pageFetch(input, init);
  await response.clone().arrayBuffer();
  marks.calls.push({ command, start, end: performance.now() });
  return response;
};

function watchForList(): void {
  const seen = () => {
    if (!document.querySelector(".social-networks")) return false;
    marks.shownAt.push(performance.now());
    return true;
  };
  if (seen()) return;
  const observer = new MutationObserver(() => {
    if (seen()) observer.disconnect();
  });
  observer.observe(document.body, { childList: true, subtree: true });
}

function Harness() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        className="fen-btn fen-btn--secondary"
        style={{ position: "fixed", top: 12, left: 12, zIndex: 800 }}
        onClick={() => {
          marks.openedAt.push(performance.now());
          watchForList();
          setOpen(true);
        }}
      >
        <span>Accounts</span>
      </button>
      {open && <AccountsSheet onClose={() => setOpen(false)} />}
      <ToastHost />
    </>
  );
}

// The page keeps its event stream open from the start; so does the stand-in, before its button shows.
await listen("social-harness", () => undefined);

const host = document.createElement("div");
host.id = "social-harness";
document.body.append(host);
// Its own id prefix: the page's root makes ids of the same form.
createRoot(host, { identifierPrefix: "social-harness-" }).render(<Harness />);

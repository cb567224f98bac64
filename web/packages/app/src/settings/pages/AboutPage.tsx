// Settings, About: the product, its version, the release check and the maker's pages.
import { useState } from "react";
import { backend } from "../../backend/backend";
import { errorMessage } from "../../backend/errors";
import { Button } from "../../kit/Button";
import { ProductMark } from "../../kit/ProductMark";
import { toast } from "../../kit/toast";
import { set_pref } from "../../prefs/prefs";
import { APP_VERSION, check_for_release, type ReleaseCheck } from "../../updates/release";
import { readNativeSettings } from "../native";

const SITE_PAGES = { help: "/help", privacy: "/privacy" } as const;

const releaseClient = {
  async releaseApi() {
    const api = (await readNativeSettings()).releaseApi;
    if (!api) throw new Error("no release address");
    return api;
  },
  httpGetJson: (url: string) => backend.httpGetJson(url),
};

async function openSitePage(which: keyof typeof SITE_PAGES): Promise<void> {
  try {
    const base = (await backend.siteUrl()).replace(/\/+$/, "");
    await backend.openUrl(base + SITE_PAGES[which]);
  } catch (error) {
    toast(errorMessage(error), { tone: "error" });
  }
}

function Result({ result }: { result: ReleaseCheck }) {
  if (result.state === "current") return <p className="about__result">Fennlow is up to date.</p>;
  if (result.state === "failed") {
    return (
      <p className="about__result about__result--error" role="alert">
        {result.message}
      </p>
    );
  }
  const open = () => backend.openUrl(result.url).catch((error) => toast(errorMessage(error), { tone: "error" }));
  return (
    <p className="about__result">
      Fennlow {result.version} is available.{" "}
      <a
        href={result.url}
        className="about__link"
        onClick={(e) => {
          // The system browser opens it, never the editor's own window.
          e.preventDefault();
          void open();
        }}
      >
        Download
      </a>
    </p>
  );
}

export function AboutPage() {
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<ReleaseCheck | null>(null);
  const check = async () => {
    setChecking(true);
    const answer = await check_for_release(APP_VERSION, releaseClient, navigator.userAgent);
    set_pref("updateCheckedAt", Date.now());
    setResult(answer);
    setChecking(false);
  };
  return (
    <div className="about">
      <ProductMark size={88} />
      <h2 className="about__name">Fennlow</h2>
      <p className="about__version">Version {APP_VERSION}</p>
      <p className="about__line">Darazav for quick cuts, Dadurid for the full timeline.</p>
      <div className="about__buttons">
        <Button variant="primary" disabled={checking} onClick={() => void check()}>
          {checking ? "Checking" : "Check for updates"}
        </Button>
        <Button icon="help" onClick={() => void openSitePage("help")}>
          Help centre
        </Button>
        <Button icon="lock" onClick={() => void openSitePage("privacy")}>
          Privacy
        </Button>
      </div>
      <div aria-live="polite">{result && <Result result={result} />}</div>
      <p className="about__maker">Made by TOLV Developers</p>
    </div>
  );
}

import { useEffect, useState } from "react";
import { backend } from "../backend/backend";
import { Button } from "../kit/Button";
import { ProductMark } from "../kit/ProductMark";
import { accountStore, browser_sign_in } from "./accountStore";
import { EmailSignInForm } from "./EmailSignInForm";
import "./account.css";

/** The full-window card shown until a user is known. */
export function SignInGate() {
  const phase = accountStore((s) => s.phase);
  const error = accountStore((s) => s.error);
  const [emailOffered, setEmailOffered] = useState(false);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The services may still be starting beside the program (the run script starts both at
    // once), or the connection may come back: ask again, less often, until they answer.
    const ask = (wait: number) => {
      backend.accountConfig().then(
        (config) => {
          const direct = typeof config === "object" && config !== null && (config as { direct?: unknown }).direct;
          if (live && direct) setEmailOffered(true);
        },
        () => {
          if (live) timer = setTimeout(() => ask(Math.min(wait * 2, 5000)), wait);
        },
      );
    };
    ask(250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);

  return (
    <div className="signin-gate" data-shell-drag-region="">
      <div className="signin-card">
        <ProductMark size={112} />
        <h1 className="signin-title">Fennlow</h1>
        <p className="signin-lead">Edit video simply, or in depth.</p>
        {phase === "starting" || phase === "checking" ? (
          <p className="signin-wait">Signing you in</p>
        ) : phase === "signing-in" ? (
          <>
            <p className="signin-wait">Finish signing in in your browser.</p>
            <Button variant="quiet" onClick={() => void browser_sign_in()}>
              Open the browser again
            </Button>
          </>
        ) : (
          <>
            <Button variant="primary" size="l" className="signin-continue" onClick={() => void browser_sign_in()}>
              Continue with Tessarin
            </Button>
            {emailOffered && <EmailSignInForm />}
          </>
        )}
        {error && (
          <p className="signin-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </div>
  );
}

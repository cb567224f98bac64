import { useState, type FormEvent } from "react";
import { backend } from "../backend/backend";
import { errorMessage } from "../backend/errors";
import { Button } from "../kit/Button";
import { Segmented } from "../kit/controls";
import { accountStore, password_sign_in } from "./accountStore";

type Mode = "login" | "signup" | "forgot";

const MODES = [
  { value: "login" as const, label: "Log in" },
  { value: "signup" as const, label: "Create account" },
];

// What the user typed, kept while the form is away: the gate shows "Signing you in" in its place
// while a password is checked, and a refused attempt brings the form back as it was left (the
// password aside).
const draft: { mode: Mode; email: string; name: string } = { mode: "login", email: "", name: "" };

/** Log-in, sign-up and the forgotten password with an e-mail account. */
export function EmailSignInForm() {
  const [mode, setModeKept] = useState<Mode>(draft.mode);
  const [email, setEmailKept] = useState(draft.email);
  const [password, setPassword] = useState("");
  const [name, setNameKept] = useState(draft.name);
  const setModeState = (next: Mode) => setModeKept((draft.mode = next));
  const setEmail = (next: string) => setEmailKept((draft.email = next));
  const setName = (next: string) => setNameKept((draft.name = next));
  const [message, setMessage] = useState<{ text: string; bad: boolean } | null>(null);
  const [busy, setBusy] = useState(false);

  // A form shows only its own latest message: the gate's last refusal (of the browser sign-in,
  // or of the form as it was before) goes as soon as the form changes or is sent.
  const clearMessages = () => {
    setMessage(null);
    if (accountStore.getState().error !== null) accountStore.setState({ error: null });
  };

  const setMode = (next: Mode) => {
    setModeState(next);
    clearMessages();
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    clearMessages();
    if (mode === "forgot") {
      setBusy(true);
      try {
        await backend.accountForgot(email);
        setMessage({ text: "If that email has a Fennlow account, a link to choose a new password is on its way.", bad: false });
      } catch (e) {
        setMessage({ text: errorMessage(e), bad: true });
      } finally {
        setBusy(false);
      }
      return;
    }
    if (mode === "signup" && Array.from(password).length < 10) {
      setMessage({ text: "Use at least 10 characters.", bad: true });
      return;
    }
    await password_sign_in(mode === "signup", email, password, mode === "signup" ? name : undefined);
    // Kept only across a refusal: once signed in, the gate's next showing (after signing out)
    // starts with an empty log-in form.
    if (accountStore.getState().user !== null) Object.assign(draft, { mode: "login", email: "", name: "" });
  };

  const submitLabel = busy ? "Sending" : mode === "forgot" ? "Send the link" : mode === "signup" ? "Create account" : "Log in";
  return (
    <form className="signin-form" onSubmit={(e) => void submit(e)}>
      <div className="signin-divider">or with email</div>
      {mode !== "forgot" && (
        <Segmented full value={mode} options={MODES} onChange={(m) => setMode(m)} ariaLabel="Log in or create an account" />
      )}
      {mode === "signup" && (
        <input
          className="signin-input"
          placeholder="Your name"
          aria-label="Your name"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      )}
      <input
        className="signin-input"
        type="email"
        required
        placeholder="Email"
        aria-label="Email"
        value={email}
        onChange={(e) => setEmail(e.target.value)}
      />
      {mode !== "forgot" && (
        <input
          className="signin-input"
          type="password"
          required
          placeholder={mode === "signup" ? "Password (10 characters or more)" : "Password"}
          aria-label={mode === "signup" ? "Password (10 characters or more)" : "Password"}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      )}
      <Button variant="primary" type="submit" disabled={busy}>
        {submitLabel}
      </Button>
      {message && <p className={message.bad ? "signin-error" : "signin-note"}>{message.text}</p>}
      <Button variant="plain" onClick={() => setMode(mode === "forgot" ? "login" : "forgot")}>
        {mode === "forgot" ? "Back to log in" : "Forgot your password?"}
      </Button>
    </form>
  );
}

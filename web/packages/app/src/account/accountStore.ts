// The page's account state: the phase the application root switches on, the
// signed-in user and the last sign-in error, and the functions that move it.
import { create } from "zustand";
import { backend } from "../backend/backend";
import { errorMessage } from "../backend/errors";

export type AccountPhase = "starting" | "welcome" | "checking" | "signing-in" | "ready";

/** The signed-in user as the native side hands it over; "sub" is "" for e-mail accounts. */
export interface AccountUser {
  sub: string;
  accountId: string;
  email: string;
  name: string;
  picture: string | null;
}

export interface AccountState {
  phase: AccountPhase;
  user: AccountUser | null;
  error: string | null;
}

export const accountStore = create<AccountState>(() => ({ phase: "starting", user: null, error: null }));

function asUser(value: unknown): AccountUser | null {
  return typeof value === "object" && value !== null ? (value as AccountUser) : null;
}

/** Lets the current user in, or back to the gate when there is none. */
export function enter_app(): void {
  if (accountStore.getState().user === null) accountStore.setState({ phase: "welcome" });
  else accountStore.setState({ phase: "ready", error: null });
}

/** Run once by the application root when the page starts. */
export async function restore_account(): Promise<void> {
  try {
    const user = asUser(await backend.restoreSession());
    accountStore.setState({ user });
    if (user) enter_app();
    else accountStore.setState({ phase: "welcome" });
  } catch (e) {
    accountStore.setState({ phase: "welcome", error: errorMessage(e) });
  }
}

// Each browser sign-in gets a number. Every attempt waits for its own browser
// tab, and the user may finish any of them: a success lets the user in (the
// native side never lets an older attempt replace a newer one's session), but
// only the latest attempt's failure counts, so an earlier one that ends late
// (timed out, say) neither hides the newer one's wait nor takes a user out of the app.
let latestBrowserAttempt = 0;

/** "Continue with Tessarin" and "Open the browser again". */
export async function browser_sign_in(): Promise<void> {
  const attempt = ++latestBrowserAttempt;
  accountStore.setState({ phase: "signing-in", error: null });
  try {
    const user = asUser(await backend.signIn());
    accountStore.setState({ user });
    enter_app();
  } catch (e) {
    if (attempt !== latestBrowserAttempt || accountStore.getState().phase === "ready") return;
    accountStore.setState({ phase: "welcome", error: errorMessage(e) });
  }
}

/** The e-mail form's log-in and sign-up. */
export async function password_sign_in(signup: boolean, email: string, password: string, name?: string): Promise<void> {
  accountStore.setState({ phase: "checking", error: null });
  try {
    const user = asUser(await backend.accountPassword(signup, email, password, name ?? null));
    accountStore.setState({ user });
    enter_app();
  } catch (e) {
    accountStore.setState({ phase: "welcome", error: errorMessage(e) });
  }
}

/** The delete-account sheet's action; a failure is thrown to the sheet. */
export async function delete_account(): Promise<void> {
  await backend.accountDelete();
  accountStore.setState({ phase: "welcome", user: null, error: null });
}

/** What must end before signing out, and may keep the user in: the open project's save and close. */
let beforeSignOut: () => Promise<boolean> = async () => true;

/** Set once by the project driver as it loads. */
export function handBeforeSignOut(step: () => Promise<boolean>): void {
  beforeSignOut = step;
}

/**
 * The account menu's "Sign out": the open project is saved and closed first (a failed save keeps
 * it and the user signed in); then the gate comes back whatever the services say.
 */
export async function sign_out_all(): Promise<void> {
  if (!(await beforeSignOut())) return;
  try {
    await backend.signOut();
  } catch {
    // Signing out locally is all the user asked for.
  }
  accountStore.setState({ phase: "welcome", user: null, error: null });
}

/** The initials of the account menu's avatar. */
export function initials(user: Pick<AccountUser, "name" | "email"> | null): string {
  const source = user?.name ? user.name : user?.email ? user.email : "?";
  // A piece's first letter (or digit): marks such as a direction override are not shown as initials.
  const firsts = source
    .split(/[\s@.]+/)
    .map((p) => p.match(/[\p{L}\p{N}]/u)?.[0])
    .filter((c): c is string => c !== undefined);
  const letters = firsts
    .slice(0, 2)
    .map((c) => c.toUpperCase())
    .join("");
  return letters || "?";
}

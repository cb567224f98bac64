import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "./deferred";

const native = vi.hoisted(() => ({
  restore: vi.fn(),
  signIn: vi.fn(),
  password: vi.fn(),
  del: vi.fn(),
  signOut: vi.fn(),
}));
vi.mock("../src/backend/backend", () => ({
  backend: {
    restoreSession: native.restore,
    signIn: native.signIn,
    accountPassword: native.password,
    accountDelete: native.del,
    signOut: native.signOut,
  },
}));

const store = await import("../src/account/accountStore");
const { accountStore } = store;

const ada = { sub: "user-1", accountId: "acc-1", email: "ada@example.com", name: "Ada", picture: null };
const refused = { code: "sign_in", message: "Sign-in didn't finish: no code came back" };

beforeEach(() => {
  accountStore.setState({ phase: "starting", user: null, error: null });
  vi.clearAllMocks();
});

describe("restoring at start", () => {
  it.each([
    ["a stored user", async () => ada, { phase: "ready", user: ada, error: null }],
    ["nobody", async () => null, { phase: "welcome", user: null, error: null }],
    [
      "a failure",
      async () => Promise.reject({ code: "keychain", message: "Fennlow couldn't use the system keychain." }),
      { phase: "welcome", user: null, error: "Fennlow couldn't use the system keychain." },
    ],
  ])("%s", async (_name, answer, expected) => {
    native.restore.mockImplementation(answer);
    await store.restore_account();
    expect(accountStore.getState()).toEqual(expected);
  });
});

describe("browser sign-in", () => {
  it("goes through signing-in to ready, or back to welcome with the error", async () => {
    native.signIn.mockResolvedValueOnce(ada);
    const running = store.browser_sign_in();
    expect(accountStore.getState().phase).toBe("signing-in");
    await running;
    expect(accountStore.getState()).toEqual({ phase: "ready", user: ada, error: null });

    accountStore.setState({ phase: "welcome", user: null });
    native.signIn.mockRejectedValueOnce(refused);
    await store.browser_sign_in();
    expect(accountStore.getState()).toMatchObject({ phase: "welcome", error: refused.message });
  });

  it("lets only the latest attempt move the store", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    native.signIn.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const a = store.browser_sign_in();
    const b = store.browser_sign_in();
    first.reject({ code: "cancelled", message: "Cancelled." });
    await a;
    expect(accountStore.getState()).toMatchObject({ phase: "signing-in", error: null });
    second.resolve(ada);
    await b;
    expect(accountStore.getState().phase).toBe("ready");
  });

  it("lets the user in when an earlier attempt finishes while a later one waits", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    native.signIn.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const a = store.browser_sign_in();
    const b = store.browser_sign_in();
    first.resolve(ada);
    await a;
    expect(accountStore.getState()).toEqual({ phase: "ready", user: ada, error: null });
    // The later attempt runs out in its own time; the user stays in.
    second.reject({ code: "sign_in_timeout", message: "Sign-in took too long. Try again." });
    await b;
    expect(accountStore.getState()).toEqual({ phase: "ready", user: ada, error: null });
  });

  it("never leaves ready on a late failure", async () => {
    const late = deferred<unknown>();
    native.signIn.mockReturnValueOnce(late.promise);
    const running = store.browser_sign_in();
    native.password.mockResolvedValueOnce(ada);
    await store.password_sign_in(false, "ada@example.com", "0123456789");
    late.reject({ code: "sign_in_timeout", message: "Sign-in took too long. Try again." });
    await running;
    expect(accountStore.getState()).toMatchObject({ phase: "ready", user: ada });
  });
});

describe("e-mail, deletion and sign-out", () => {
  it("checks, then lets the user in or shows why not", async () => {
    native.password.mockResolvedValueOnce({ ...ada, sub: "" });
    const running = store.password_sign_in(true, "ada@example.com", "0123456789", "Ada");
    expect(accountStore.getState().phase).toBe("checking");
    await running;
    expect(native.password).toHaveBeenCalledWith(true, "ada@example.com", "0123456789", "Ada");
    expect(accountStore.getState().phase).toBe("ready");

    native.password.mockRejectedValueOnce({ code: "sign_in", message: "Sign-in didn't finish: That email and password do not match." });
    await store.password_sign_in(false, "a@b.c", "x");
    expect(native.password).toHaveBeenLastCalledWith(false, "a@b.c", "x", null);
    expect(accountStore.getState()).toMatchObject({
      phase: "welcome",
      error: "Sign-in didn't finish: That email and password do not match.",
    });
  });

  it("keeps the user when deletion is refused and signs out even offline", async () => {
    accountStore.setState({ phase: "ready", user: ada });
    native.del.mockRejectedValueOnce({ code: "server", message: "Tessarin didn't accept that: no." });
    await expect(store.delete_account()).rejects.toMatchObject({ code: "server" });
    expect(accountStore.getState()).toMatchObject({ phase: "ready", user: ada });
    native.del.mockResolvedValueOnce(null);
    await store.delete_account();
    expect(accountStore.getState()).toEqual({ phase: "welcome", user: null, error: null });

    accountStore.setState({ phase: "ready", user: ada });
    native.signOut.mockRejectedValueOnce({ code: "offline", message: "x" });
    await store.sign_out_all();
    expect(accountStore.getState()).toEqual({ phase: "welcome", user: null, error: null });
  });
});

describe("initials", () => {
  it.each([
    [{ name: "", email: "ada@example.com" }, "AE"],
    [{ name: "ada lovelace", email: "x@y.z" }, "AL"],
    [{ name: "Ada", email: "" }, "A"],
    [{ name: "", email: "" }, "?"],
    [{ name: "\u202Eada lovelace", email: "" }, "AL"],
    [{ name: "\u2068 ! ada", email: "" }, "A"],
  ])("%o gives %s", (user, expected) => {
    expect(store.initials(user)).toBe(expected);
  });
});

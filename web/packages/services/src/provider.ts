// The identity provider ("Tessarin") on oidc-provider: discovery, authorize with PKCE S256,
// token with rotating refresh tokens, revocation, the key set and userinfo; and its interaction
// pages (sign in, new account, forgotten password, consent) on our own server.
import type { IncomingMessage, ServerResponse } from "node:http";
import Provider, { type Configuration, type KoaContextWithOIDC } from "oidc-provider";
import { readForm } from "./http.js";
import type { Keys } from "./keys.js";
import { log } from "./log.js";
import type { OidcStore } from "./oidc_store.js";
import {
  Html,
  consentPage,
  forgotPage,
  loginPage,
  logoutPage,
  messagePage,
  pageText,
  PAGE_HEADERS,
  sendPage,
  signupPage,
} from "./pages.js";
import { TryLater } from "./throttle.js";
import { SignUpRefused, type Users } from "./users.js";

/** The id the program knows itself by (the account configuration hands it out). */
export const CLIENT_ID = "fnl_desktopB7q2Kx9mWp4Lz3R";
export const CLIENT_NAME = "Fennlow";
export const DRIVE_SCOPE = "api.drive.appfolder";

// A native client (RFC 8252): the browser comes back to the program's one-shot listener on the
// loopback interface, on whatever port it got. Loopback addresses match on any port.
export const REDIRECT_URIS = ["http://127.0.0.1/callback", "http://[::1]/callback"];

export interface ProviderOptions {
  issuer: string;
  keys: Keys;
  store: OidcStore;
  users: Users;
  /** Lifetime of an identity access token, in seconds. */
  accessTtl: number;
  /** Says that a password reset link would go out (there is no mail here). */
  forgot: (email: string) => void;
}

const DAY = 24 * 60 * 60;

const SCOPE_TEXTS: Record<string, string> = {
  profile: "Your name",
  email: "Your email address",
  [DRIVE_SCOPE]: "The files it keeps in your Drive",
  offline_access: "Staying signed in on this computer",
};

export function makeProvider(options: ProviderOptions): Provider {
  const { users } = options;
  const configuration: Configuration = {
    adapter: options.store.adapterFor,
    clients: [
      {
        client_id: CLIENT_ID,
        client_name: CLIENT_NAME,
        application_type: "native",
        token_endpoint_auth_method: "none",
        redirect_uris: REDIRECT_URIS,
        grant_types: ["authorization_code", "refresh_token"],
        response_types: ["code"],
      },
    ],
    claims: {
      openid: ["sub"],
      email: ["email", "email_verified"],
      profile: ["name"],
    },
    scopes: ["openid", "offline_access", "profile", "email", DRIVE_SCOPE],
    // The program reads the user's name and address from the id token itself.
    conformIdTokenClaims: false,
    async findAccount(_ctx, sub) {
      const user = users.byId(sub);
      if (!user) return undefined;
      return {
        accountId: sub,
        async claims() {
          return { sub, email: user.email, email_verified: false, ...(user.name ? { name: user.name } : {}) };
        },
      };
    },
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: true },
      userinfo: { enabled: true },
      // Also the way a browser signed in as one person signs in as another ("Use another account").
      rpInitiatedLogout: {
        enabled: true,
        async logoutSource(ctx, form) {
          ctx.type = "html";
          ctx.set(PAGE_HEADERS);
          ctx.body = pageText("Sign out", logoutPage(new Html(form)));
        },
        async postLogoutSuccessSource(ctx) {
          ctx.type = "html";
          ctx.set(PAGE_HEADERS);
          ctx.body = pageText("Signed out", messagePage("You're signed out", "You can close this window."));
        },
      },
    },
    interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
    jwks: { keys: options.keys.signing as never },
    cookies: { keys: options.keys.cookies },
    pkce: { required: () => true },
    responseTypes: ["code"],
    routes: {
      authorization: "/authorize",
      token: "/token",
      jwks: "/jwks",
      revocation: "/revoke",
      userinfo: "/userinfo",
    },
    ttl: {
      AccessToken: options.accessTtl,
      AuthorizationCode: 60,
      IdToken: 10 * 60,
      Interaction: 60 * 60,
      Session: 30 * DAY,
      Grant: 365 * DAY,
      // Each rotation starts a new period; an unused session ends after it.
      RefreshToken: 60 * DAY,
      ClientCredentials: 10 * 60,
      DeviceCode: 10 * 60,
      BackchannelAuthenticationRequest: 10 * 60,
    },
    clientBasedCORS: () => false,
    async renderError(ctx: KoaContextWithOIDC, out) {
      const reason = typeof out.error_description === "string" ? out.error_description : String(out.error ?? "");
      ctx.type = "html";
      ctx.set(PAGE_HEADERS);
      ctx.body = pageText("Sign-in stopped", messagePage("Sign-in stopped", `${reason}. Go back to Fennlow and try again.`));
    },
  };
  const provider = new Provider(options.issuer, configuration);
  provider.on("server_error", (_ctx, error) => log(`identity provider error: ${error.message}`));
  // Koa's own error log, without the callers that merely went away mid-request.
  (provider as unknown as NodeJS.EventEmitter).on("error", (error: NodeJS.ErrnoException) => {
    if (error.code === "ECONNRESET" || error.code === "ECONNABORTED" || error.code === "ERR_STREAM_PREMATURE_CLOSE") return;
    if ((error as { expose?: boolean }).expose) return;
    log(`identity provider error: ${error.message}`);
  });
  return provider;
}

type Interaction = Awaited<ReturnType<Provider["interactionDetails"]>>;

/**
 * The interaction pages under "/interaction/UID". Answers true when it took the request. The
 * interaction cookie (same-site, set by the provider for this path) ties every page to the
 * browser that started the sign-in; POSTs from another origin are refused besides.
 */
export async function handleInteraction(
  provider: Provider,
  options: ProviderOptions,
  req: IncomingMessage,
  res: ServerResponse,
  url: URL,
): Promise<boolean> {
  const match = /^\/interaction\/([A-Za-z0-9_-]{1,64})(?:\/(login|signup|forgot|confirm|abort))?$/.exec(url.pathname);
  if (!match) return false;
  const [, uid, action] = match;
  const ended = () => {
    req.resume();
    sendPage(res, 400, "Sign-in stopped", messagePage("This sign-in has ended", "Go back to Fennlow and start again."));
    return true;
  };
  let interaction: Interaction;
  try {
    interaction = await provider.interactionDetails(req, res);
  } catch {
    return ended();
  }
  if (interaction.uid !== uid) return ended();
  if (req.method === "GET" && action === undefined) {
    showPage(res, interaction, url.searchParams.get("show"), options);
    return true;
  }
  if (req.method !== "POST" || action === undefined) {
    req.resume();
    res.writeHead(405, { allow: "GET, POST", "content-length": 0 });
    res.end();
    return true;
  }
  const origin = req.headers.origin;
  if (origin !== undefined && origin !== options.issuer) {
    req.resume();
    sendPage(res, 403, "Sign-in stopped", messagePage("Sign-in stopped", "That form did not come from this page."));
    return true;
  }
  const form = await readForm(req);
  const field = (name: string) => form.get(name) ?? "";
  switch (action) {
    case "login": {
      let user;
      try {
        user = await options.users.verify(field("email"), field("password"));
      } catch (error) {
        if (!(error instanceof TryLater)) throw error;
        res.setHeader("retry-after", String(error.seconds));
        sendPage(res, 429, "Sign in", loginPage(interaction.uid, CLIENT_NAME, { email: field("email"), error: error.message }));
        return true;
      }
      if (!user) {
        sendPage(
          res,
          401,
          "Sign in",
          loginPage(interaction.uid, CLIENT_NAME, { email: field("email"), error: "That email and password do not match." }),
        );
        return true;
      }
      await provider.interactionFinished(req, res, { login: { accountId: user.id } }, { mergeWithLastSubmission: false });
      return true;
    }
    case "signup": {
      try {
        const user = await options.users.create(field("email"), field("password"), field("name"));
        log("an account was created on the sign-in page");
        await provider.interactionFinished(req, res, { login: { accountId: user.id } }, { mergeWithLastSubmission: false });
      } catch (error) {
        if (!(error instanceof SignUpRefused) && !(error instanceof TryLater)) throw error;
        if (error instanceof TryLater) res.setHeader("retry-after", String(error.seconds));
        sendPage(
          res,
          error instanceof TryLater ? 429 : 400,
          "Create your account",
          signupPage(interaction.uid, CLIENT_NAME, { email: field("email"), name: field("name"), error: error.message }),
        );
      }
      return true;
    }
    case "forgot": {
      options.forgot(field("email"));
      sendPage(
        res,
        200,
        "Sign in",
        loginPage(interaction.uid, CLIENT_NAME, {
          email: field("email"),
          note: "If an account uses that address, a link to set a new password is on its way to it.",
        }),
      );
      return true;
    }
    case "confirm": {
      if (interaction.prompt.name !== "consent") {
        sendPage(res, 200, "Sign in", loginPage(interaction.uid, CLIENT_NAME));
        return true;
      }
      const { details } = interaction.prompt;
      const accountId = String(interaction.session?.accountId ?? "");
      const grant = interaction.grantId
        ? await provider.Grant.find(interaction.grantId)
        : new provider.Grant({ accountId, clientId: String(interaction.params.client_id) });
      if (!grant) return ended();
      const missingScope = details.missingOIDCScope as string[] | undefined;
      const missingClaims = details.missingOIDCClaims as string[] | undefined;
      const missingResource = details.missingResourceScopes as Record<string, string[]> | undefined;
      if (missingScope) grant.addOIDCScope(missingScope.join(" "));
      if (missingClaims) grant.addOIDCClaims(missingClaims);
      for (const [indicator, scopes] of Object.entries(missingResource ?? {})) grant.addResourceScope(indicator, scopes.join(" "));
      const grantId = await grant.save();
      await provider.interactionFinished(req, res, { consent: interaction.grantId ? {} : { grantId } }, { mergeWithLastSubmission: true });
      return true;
    }
    case "abort":
      await provider.interactionFinished(
        req,
        res,
        { error: "access_denied", error_description: "You cancelled the sign-in" },
        { mergeWithLastSubmission: false },
      );
      return true;
  }
  return false;
}

/** The page an interaction is at: consent when someone is signed in, else the sign-in form. */
function showPage(res: ServerResponse, interaction: Interaction, show: string | null, options: ProviderOptions): void {
  const { uid } = interaction;
  if (show === "signup") return sendPage(res, 200, "Create your account", signupPage(uid, CLIENT_NAME));
  if (show === "forgot") return sendPage(res, 200, "Forgot your password?", forgotPage(uid));
  if (interaction.prompt.name === "consent" && show !== "login") {
    const user = options.users.byId(String(interaction.session?.accountId ?? ""));
    if (user) return sendPage(res, 200, `Allow ${CLIENT_NAME}?`, consentPage(uid, CLIENT_NAME, user.email, consentItems(interaction)));
  }
  sendPage(res, 200, "Sign in", loginPage(uid, CLIENT_NAME));
}

function consentItems(interaction: Interaction): string[] {
  const scopes = String(interaction.params.scope ?? "").split(" ");
  const items = scopes.flatMap((s) => (Object.hasOwn(SCOPE_TEXTS, s) ? [SCOPE_TEXTS[s]!] : []));
  return items.length > 0 ? items : ["Knowing who you are"];
}

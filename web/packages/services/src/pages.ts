// The provider's own pages (sign-in, new account, forgotten password, consent, errors): plain
// server-made HTML in Fennlow's look, with nothing loaded from elsewhere. Every value that did not
// come from this file is escaped.
import type { ServerResponse } from "node:http";

// The product mark's colour; text and buttons use shades of it that read at 4.5:1 or better.
const ACCENT = "#ff6a3d";
const ACCENT_ON_LIGHT = "#c2410c";

export function esc(value: unknown): string {
  return String(value ?? "").replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** Marks text that is already HTML (made here from escaped parts). */
export class Html {
  constructor(readonly text: string) {}
}

export function html(strings: TemplateStringsArray, ...values: unknown[]): Html {
  let out = strings[0]!;
  values.forEach((value, i) => {
    const part = Array.isArray(value)
      ? value.map((v) => (v instanceof Html ? v.text : esc(v))).join("")
      : value instanceof Html
        ? value.text
        : value === undefined || value === null || value === false
          ? ""
          : esc(value);
    out += part + strings[i + 1]!;
  });
  return new Html(out);
}

const STYLE = `
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:grid;place-items:center;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:#f5f5f7;color:#1d1d1f}
main{width:min(400px,100vw - 32px);margin:32px 0;padding:32px 28px;background:#fff;border-radius:14px;box-shadow:0 1px 2px rgba(0,0,0,.06),0 8px 28px rgba(0,0,0,.08)}
.brand{display:flex;align-items:center;gap:10px;margin-bottom:22px;font-weight:600;letter-spacing:.01em}
.mark{width:26px;height:26px;border-radius:8px;background:${ACCENT};display:grid;place-items:center;color:#fff;font-weight:800;font-size:15px}
h1{font-size:22px;font-weight:650;margin:0 0 4px}
p{margin:0 0 14px}
.sub{color:#6e6e73;margin-bottom:22px}
label{display:block;font-size:13px;font-weight:550;margin:14px 0 6px}
input{width:100%;height:40px;padding:0 12px;font:inherit;color:inherit;background:#fff;border:1px solid #d2d2d7;border-radius:9px;outline:none}
input:focus{border-color:${ACCENT};box-shadow:0 0 0 3px rgba(255,106,61,.22)}
.actions{display:flex;flex-direction:column;gap:10px;margin-top:22px}
button{height:40px;font:inherit;font-weight:600;border-radius:9px;border:1px solid transparent;cursor:pointer}
.primary{background:${ACCENT_ON_LIGHT};color:#fff}
.primary:hover{filter:brightness(.95)}
.secondary{background:transparent;color:inherit;border-color:#d2d2d7}
.error{padding:10px 12px;border-radius:9px;background:#fdecea;color:#a4281b;margin-bottom:14px}
.note{padding:10px 12px;border-radius:9px;background:#f0f0f3;margin-bottom:14px}
ul{margin:0 0 6px;padding-left:20px}
li{margin:4px 0}
.links{margin-top:18px;font-size:14px;display:flex;justify-content:space-between;gap:12px;flex-wrap:wrap}
a{color:${ACCENT_ON_LIGHT};text-decoration:none}
a:hover{text-decoration:underline}
.who{font-size:14px;color:#6e6e73;margin-top:18px}
@media (prefers-color-scheme:dark){
body{background:#0e0e10;color:#f2f2f5}
main{background:#1c1c1f;box-shadow:none}
.sub,.who{color:#a1a1a6}
input{background:#141416;border-color:#3a3a3e}
.secondary{border-color:#3a3a3e}
.error{background:#3b1713;color:#ffb4a6}
.note{background:#26262a}
.primary{background:${ACCENT};color:#141416}
a{color:#ff8a63}
}`;

export const PAGE_HEADERS = {
  "content-type": "text/html; charset=utf-8",
  "cache-control": "no-store",
  "content-security-policy": "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'",
  // Not "no-referrer": a browser then sends "Origin: null" with the forms, which the origin check refuses.
  "referrer-policy": "same-origin",
  "x-frame-options": "DENY",
  "x-content-type-options": "nosniff",
};

export function pageText(title: string, body: Html): string {
  return html`<!doctype html>
    <html lang="en-GB">
      <head>
        <meta charset="utf-8" />
        <meta name="viewport" content="width=device-width,initial-scale=1" />
        <title>${title}</title>
        <style>
          ${new Html(STYLE)}
        </style>
      </head>
      <body>
        <main>
          <div class="brand"><span class="mark">T</span><span>Tessarin</span></div>
          ${body}
        </main>
      </body>
    </html>`.text;
}

export function sendPage(res: ServerResponse, status: number, title: string, body: Html): void {
  if (res.headersSent || res.destroyed) return;
  const text = pageText(title, body);
  res.writeHead(status, { ...PAGE_HEADERS, "content-length": Buffer.byteLength(text) });
  res.end(text);
}

const errorBox = (error?: string) => (error ? html`<p class="error" role="alert">${error}</p>` : undefined);

export interface FormValues {
  email?: string;
  name?: string;
  error?: string;
  note?: string;
}

// The password field takes the focus when the address is already filled in.
const AUTOFOCUS = new Html(" autofocus");

export function loginPage(uid: string, client: string, values: FormValues = {}): Html {
  const base = `/interaction/${encodeURIComponent(uid)}`;
  return html`<h1>Sign in</h1>
    <p class="sub">to continue to ${client}</p>
    ${errorBox(values.error)}${values.note ? html`<p class="note">${values.note}</p>` : undefined}
    <form method="post" action="${base}/login">
      <label for="email">Email</label
      ><input
        id="email"
        name="email"
        type="email"
        autocomplete="username"
        required${values.email ? undefined : AUTOFOCUS}
        value="${values.email ?? ""}"
      />
      <label for="password">Password</label
      ><input
        id="password"
        name="password"
        type="password"
        autocomplete="current-password"
        required${values.email ? AUTOFOCUS : undefined}
      />
      <div class="actions"><button class="primary" type="submit">Sign in</button></div>
    </form>
    <form method="post" action="${base}/abort">
      <div class="actions"><button class="secondary" type="submit">Cancel</button></div>
    </form>
    <div class="links"><a href="${base}?show=signup">Create an account</a><a href="${base}?show=forgot">Forgot your password?</a></div>`;
}

export function signupPage(uid: string, client: string, values: FormValues = {}): Html {
  const base = `/interaction/${encodeURIComponent(uid)}`;
  return html`<h1>Create your account</h1>
    <p class="sub">to continue to ${client}</p>
    ${errorBox(values.error)}
    <form method="post" action="${base}/signup">
      <label for="name">Name</label><input id="name" name="name" autocomplete="name" maxlength="100" value="${values.name ?? ""}" />
      <label for="email">Email</label
      ><input id="email" name="email" type="email" autocomplete="email" required value="${values.email ?? ""}" />
      <label for="password">Password</label
      ><input id="password" name="password" type="password" autocomplete="new-password" minlength="8" required />
      <div class="actions"><button class="primary" type="submit">Create account</button></div>
    </form>
    <div class="links"><a href="${base}">I already have an account</a></div>`;
}

export function forgotPage(uid: string, values: FormValues = {}): Html {
  const base = `/interaction/${encodeURIComponent(uid)}`;
  return html`<h1>Forgot your password?</h1>
    <p class="sub">Type the address of your account and we'll send it a link to set a new one.</p>
    ${errorBox(values.error)}
    <form method="post" action="${base}/forgot">
      <label for="email">Email</label
      ><input id="email" name="email" type="email" autocomplete="username" required autofocus value="${values.email ?? ""}" />
      <div class="actions"><button class="primary" type="submit">Send the link</button></div>
    </form>
    <div class="links"><a href="${base}">Back to sign in</a></div>`;
}

export function consentPage(uid: string, client: string, email: string, items: string[]): Html {
  const base = `/interaction/${encodeURIComponent(uid)}`;
  return html`<h1>Allow ${client}?</h1>
    <p class="sub">${client} asks to use your Tessarin account:</p>
    <ul>
      ${items.map((item) => html`<li>${item}</li>`)}
    </ul>
    <form method="post" action="${base}/confirm">
      <div class="actions"><button class="primary" type="submit" autofocus>Allow</button></div>
    </form>
    <form method="post" action="${base}/abort">
      <div class="actions"><button class="secondary" type="submit">Cancel</button></div>
    </form>
    <p class="who">Signed in as ${email}. <a href="${base}?show=login">Use another account</a></p>`;
}

/** The provider's sign-out question; `form` is the provider's own hidden form. */
export function logoutPage(form: Html): Html {
  return html`<h1>Sign out of Tessarin?</h1>
    <p class="sub">You will need to sign in again next time.</p>
    ${form}
    <div class="actions">
      <button class="primary" type="submit" form="op.logoutForm" value="yes" name="logout" autofocus>Sign out</button>
      <button class="secondary" type="submit" form="op.logoutForm">Stay signed in</button>
    </div>`;
}

export function messagePage(title: string, message: string): Html {
  return html`<h1>${title}</h1>
    <p class="sub">${message}</p>`;
}

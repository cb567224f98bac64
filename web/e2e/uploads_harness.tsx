// A stand-in for the posts screen's place of the "Uploads" card: the real
// card over the real page, fed by the social store and its "social-upload"
// events. Run inside the page by the page tests (uploads_page.test.ts).
import { createRoot } from "react-dom/client";
import { ToastHost } from "../packages/app/src/kit/toast";
import { loadSocial } from "../packages/app/src/social";
import { UploadsCard } from "../packages/app/src/social/uploads";

await loadSocial();

const host = document.createElement("div");
host.id = "uploads-harness";
host.style.cssText = "position: fixed; top: 12px; left: 12px; width: 440px; z-index: 800";
document.body.append(host);
// Its own id prefix: the page's root makes ids of the same form.
createRoot(host, { identifierPrefix: "uploads-harness-" }).render(
  <>
    <UploadsCard />
    <ToastHost />
  </>,
);

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installRealCatalogues } from "./catalogue/real";
import { installDiagnosticsProbe } from "./diagnostics/probe";
import { startFontManager } from "./fonts/fonts";
import { followAiAccess } from "./prefs/ai_access";
import { apply_appearance, prefsStore } from "./prefs/prefs";
import { startTheme } from "./prefs/theme";
import { AppShell } from "./app/AppShell";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/kit.css";
import "./app/app.css";

installDiagnosticsProbe();
startTheme();
apply_appearance();
installRealCatalogues();
startFontManager();
followAiAccess(prefsStore, (on) => import("./backend/backend").then(({ backend }) => backend.controlSetEnabled(on)));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);

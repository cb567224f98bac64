import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installRealCatalogues } from "./catalogue/real";
import { startFontManager } from "./fonts/fonts";
import { apply_appearance } from "./prefs/prefs";
import { startTheme } from "./prefs/theme";
import { AppShell } from "./app/AppShell";
import { installTestHooks } from "./testing/hooks";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/kit.css";
import "./app/app.css";

if (import.meta.env.FENNLOW_TEST_HOOKS) installTestHooks();
// The desktop window's web view draws some effects slowly (a blur under a sheet costs it whole
// frames): its styles choose a look of the same kind that it draws cheaply.
if (window.location.protocol === "fennlow:") document.documentElement.setAttribute("data-shell", "desktop");
startTheme();
apply_appearance();
installRealCatalogues();
startFontManager();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);

// The page's side of the menu bar test, run inside the desktop window: it
// installs a bar through the backend client, answers clicks as an editor
// would, and tells the test what it heard through events that the test build
// prints. Sets globalThis.__fennlowMenuPage to the promise of the installed bar, which goes up
// when the test presses F8.
import "./menu_page_hook";
import { backend, invoke } from "../../packages/app/src/backend/backend";

const tell = (event: string, payload: unknown) => invoke("plugin:event|emit", { event, payload });

const menus = [
  {
    label: "File",
    items: [
      { type: "item", id: "file.save", label: "Save", accelerator: "CmdOrCtrl+S", enabled: true },
      { type: "item", id: "file.export", label: "Export", accelerator: "Nonsense+E", enabled: false },
      { type: "separator" },
      { type: "predefined", role: "services" },
      { type: "predefined", role: "quit", label: "Exit" },
    ],
  },
  {
    label: "Edit",
    items: [
      { type: "item", id: "edit.undo", label: "Undo", accelerator: "CmdOrCtrl+Z", enabled: true },
      { type: "item", id: "edit.redo", label: "Redo", accelerator: "CmdOrCtrl+Shift+Z", enabled: true },
      { type: "predefined", role: "cut" },
    ],
  },
  {
    label: "Sequence",
    items: [
      { type: "check", id: "tl.snapping", label: "Snapping", enabled: true, checked: false },
      { type: "check", id: "tl.linking", label: "Linking", enabled: true, checked: false },
    ],
  },
];

async function install(): Promise<string> {
  // Home puts up its own bar once its clicks can reach it: the test presses F8 after seeing it,
  // so this bar replaces Home's rather than racing it.
  await new Promise<void>((ok) => window.addEventListener("keydown", (e) => e.key === "F8" && ok()));
  let snapping = false;
  await backend.onMenu((id) => {
    void tell("page-menu", id);
    // An editor's answer to a click: snapping flips and the bar follows; linking stays as it was.
    if (id === "tl.snapping") {
      snapping = !snapping;
      void backend.menuUpdate([{ id, label: null, enabled: null, checked: snapping }]);
    }
  });
  const field = document.createElement("input");
  field.setAttribute("aria-label", "Test field");
  field.style.cssText = "position:fixed;top:0;left:0;width:300px;height:40px;z-index:2147483647";
  field.addEventListener("input", () => void tell("page-field", field.value));
  field.addEventListener("keydown", (e) => {
    if (e.key === "Escape") field.blur();
  });
  document.body.append(field);
  await backend.menuSet(menus);
  return "installed";
}

(globalThis as Record<string, unknown>).__fennlowMenuPage = install();

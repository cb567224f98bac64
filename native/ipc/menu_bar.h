#pragma once
// The window's menu bar as the shells build it: menus whose entries are
// already checked and resolved (labels cut, accelerators parsed, standard
// items named), the handles of the built items that later changes reach, and
// the interface each shell implements. What the page sends and the rules it is
// held to belong to the menu commands, not here.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace fennlow {

// A key with its modifiers. "CmdOrCtrl" is Ctrl here.
struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;     // our name of the key: "S", "7", "F5", "Comma", "Left"
  std::string keysym;  // the X key symbol's name: "s", "7", "F5", "comma", "Left"

  // "Ctrl+Alt+Shift+Super+Key" with only the modifiers that are set.
  std::string text() const;
};

// Modifier names and one key joined by "+", e.g. "CmdOrCtrl+Shift+S",
// "Alt+Left", "F5". Names compare without regard to ASCII case. Nothing when
// the text names no known key or an unknown modifier.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// The system's own items that a menu can hold.
enum class StandardItem { About, CloseWindow, Copy, Cut, Minimize, Paste, Quit, Redo, SelectAll, Undo, Zoom };

// The standard item of a role ("cut", "selectAll" …, compared exactly), or nothing.
std::optional<StandardItem> standard_item_for_role(std::string_view role);
std::string_view standard_item_role(StandardItem item);
// The text a standard item shows when the menu gives it none.
std::string standard_item_text(StandardItem item);
// The key shown beside a standard editing item (Ctrl+X for Cut …); nothing for
// the others. The web view handles these keys itself.
std::optional<Accelerator> standard_item_accelerator(StandardItem item);

struct MenuEntry {
  enum class Kind { Item, Check, Separator, Standard, Submenu };
  Kind kind = Kind::Item;
  std::string id;                          // Item, Check
  std::string label;                       // Item, Check, Submenu; Standard (its own text when none was given)
  std::optional<Accelerator> accelerator;  // Item, Check
  bool enabled = true;
  bool checked = false;          // Check
  StandardItem standard{};       // Standard
  std::vector<MenuEntry> items;  // Submenu
};

struct MenuBarMenu {
  std::string label;
  std::vector<MenuEntry> items;
};

// One built plain or check item. Changes that cannot be made are dropped.
class MenuItemHandle {
 public:
  virtual ~MenuItemHandle() = default;
  virtual void set_enabled(bool enabled) = 0;
  // Check items only; a plain item ignores it.
  virtual void set_checked(bool checked) = 0;
  virtual void set_label(const std::string& label) = 0;
};

using MenuItemHandles = std::unordered_map<std::string, std::shared_ptr<MenuItemHandle>>;

class MenuBar {
 public:
  virtual ~MenuBar() = default;
  // Builds the bar and puts it in place of the one shown, answering its plain
  // and check items by id. A standard item the shell cannot make is left out.
  // On failure the bar shown stays as it was. Main thread.
  virtual Result<MenuItemHandles> install(const std::vector<MenuBarMenu>& menus) = 0;
};

}  // namespace fennlow

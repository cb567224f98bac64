#pragma once
// The menu bar as the page describes it, the fixed limits it is held to, and
// its conversion into what the shell builds. The page owns what every item
// means; here only its shape is checked.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "ipc/menu_bar.h"

namespace fennlow {

inline constexpr size_t kMaxMenus = 20;
inline constexpr size_t kMaxMenuEntries = 200;  // counted recursively
inline constexpr int kMaxMenuDepth = 4;
inline constexpr size_t kMaxItemIdLength = 80;
inline constexpr size_t kMaxLabelChars = 120;

struct ItemSpec {
  enum class Kind { Item, Check, Separator, Predefined, Submenu };
  Kind kind = Kind::Item;
  std::string id;                          // Item, Check
  std::string label;                       // Item, Check, Submenu
  std::optional<std::string> accelerator;  // Item, Check
  bool enabled = true;                     // Item, Check
  bool checked = false;                    // Check
  std::string role;                        // Predefined
  std::optional<std::string> role_label;   // Predefined
  std::vector<ItemSpec> items;             // Submenu
};

struct MenuSpec {
  std::string label;
  std::vector<ItemSpec> items;
};

// A change to one item; what is not given stays.
struct ItemUpdate {
  std::string id;
  std::optional<std::string> label;
  std::optional<bool> enabled;
  std::optional<bool> checked;
};

// Reading stops this many submenus down, far past the depth the limits allow,
// so that a hostile description cannot exhaust the stack.
inline constexpr int kMaxMenuParseDepth = 64;

enum class MenuParse { Ok, BadArgument, TooDeep };

// Reads the page's menus. For a bad argument `why` says what does not fit, in
// the words of the command arguments' reader ("missing field `id`", "unknown
// variant `x`, expected one of …"). Extra members are ignored.
MenuParse parse_menus(const Json& value, std::vector<MenuSpec>& out, std::string& why);
bool parse_item_updates(const Json& value, std::vector<ItemUpdate>& out, std::string& why);

// The message of the first limit the menus break, in the order the bar is
// read; nothing when they keep to every limit.
std::optional<std::string> check_menu_limits(const std::vector<MenuSpec>& menus);

// Whether an id is 1 to 80 characters of A-Z, a-z, 0-9, ".", "-" and "_".
bool is_valid_item_id(std::string_view id);
// The first 120 characters (Unicode scalar values) of a label.
std::string cut_label(std::string_view label);
// Entries counted recursively: each counts 1, a submenu also its own entries.
size_t count_entries(const std::vector<ItemSpec>& items);

// What the shell builds: labels cut, accelerators trimmed and parsed (an
// empty or unknown one gives none), standard items named (an unknown role is
// left out).
std::vector<MenuBarMenu> to_menu_bar(const std::vector<MenuSpec>& menus);

}  // namespace fennlow

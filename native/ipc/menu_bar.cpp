/*
 * Turns accelerator text into a checked key combination and maps the standard menu items to and
 * from their role names, labels and shortcuts. parse_accelerator splits the text at each "+",
 * gives every part but the last to parse_modifier and the last to parse_key, both of which fill
 * the same Accelerator. The standard items' shortcuts go through that same parser, so their key
 * and keysym follow the same tables as any other. Lookups are linear scans over constant tables,
 * so nothing here keeps state between calls.
 */
#include "ipc/menu_bar.h"

#include <array>
#include <utility>

#include "base/lower.h"

namespace fennlow {

namespace {

struct NamedKey {
  std::string_view name;    // lower case, as compared
  std::string_view key;     // our name
  std::string_view keysym;  // the X key symbol's name
};

// Keys by name; letters, digits and function keys are handled apart. Each
// punctuation key may also be written as its own character.
constexpr std::array kNamedKeys{
    NamedKey{"left", "Left", "Left"},
    NamedKey{"right", "Right", "Right"},
    NamedKey{"up", "Up", "Up"},
    NamedKey{"down", "Down", "Down"},
    NamedKey{"backspace", "Backspace", "BackSpace"},
    NamedKey{"delete", "Delete", "Delete"},
    NamedKey{"insert", "Insert", "Insert"},
    NamedKey{"escape", "Escape", "Escape"},
    NamedKey{"esc", "Escape", "Escape"},
    NamedKey{"space", "Space", "space"},
    NamedKey{"enter", "Enter", "Return"},
    NamedKey{"return", "Enter", "Return"},
    NamedKey{"tab", "Tab", "Tab"},
    NamedKey{"home", "Home", "Home"},
    NamedKey{"end", "End", "End"},
    NamedKey{"pageup", "PageUp", "Page_Up"},
    NamedKey{"pagedown", "PageDown", "Page_Down"},
    NamedKey{"comma", "Comma", "comma"},
    NamedKey{",", "Comma", "comma"},
    NamedKey{"period", "Period", "period"},
    NamedKey{".", "Period", "period"},
    NamedKey{"equal", "Equal", "equal"},
    NamedKey{"=", "Equal", "equal"},
    NamedKey{"minus", "Minus", "minus"},
    NamedKey{"-", "Minus", "minus"},
    NamedKey{"plus", "Plus", "plus"},
    NamedKey{"bracketleft", "BracketLeft", "bracketleft"},
    NamedKey{"[", "BracketLeft", "bracketleft"},
    NamedKey{"bracketright", "BracketRight", "bracketright"},
    NamedKey{"]", "BracketRight", "bracketright"},
    NamedKey{"quote", "Quote", "apostrophe"},
    NamedKey{"'", "Quote", "apostrophe"},
    NamedKey{"semicolon", "Semicolon", "semicolon"},
    NamedKey{";", "Semicolon", "semicolon"},
    NamedKey{"slash", "Slash", "slash"},
    NamedKey{"/", "Slash", "slash"},
    NamedKey{"backslash", "Backslash", "backslash"},
    NamedKey{"\\", "Backslash", "backslash"},
    NamedKey{"backquote", "Backquote", "grave"},
    NamedKey{"`", "Backquote", "grave"},
};

// Tries a single letter or digit, then a function key, then the name table, writing to out only
// once a form has matched.
bool parse_key(std::string_view part, Accelerator& out) {
  const std::string name = ascii_lower(part);
  if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    out.keysym = name;
    out.key = name;
    // Digits sort below 'a' in ASCII and stay as they are; "s" becomes key "S" while the keysym
    // stays "s".
    if (name[0] >= 'a') out.key[0] = static_cast<char>(name[0] - 'a' + 'A');
    return true;
  }
  // F1 to F24.
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'f') {
    // A lone "f" has already been taken as a letter, and no name in the table starts with "f", so
    // failing early in this branch hides no valid key.
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
      n = n * 10 + (name[i] - '0');
    }
    // The check on the first digit refuses "F05", which would otherwise count as 5 and be stored
    // under a second spelling of F5.
    if (n < 1 || n > 24 || name[1] == '0') return false;
    out.key = "F" + name.substr(1);
    out.keysym = out.key;
    return true;
  }
  // "+" has no entry of its own because parse_accelerator splits on it; that key can only be
  // written as "plus".
  for (const auto& k : kNamedKeys) {
    if (k.name == name) {
      out.key = k.key;
      out.keysym = k.keysym;
      return true;
    }
  }
  return false;
}

// Setting a flag twice changes nothing, so "Ctrl+Control+S" gives the same result as "Ctrl+S".
bool parse_modifier(std::string_view part, Accelerator& out) {
  const std::string name = ascii_lower(part);
  if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") {
    out.ctrl = true;
  } else if (name == "alt") {
    out.alt = true;
  } else if (name == "shift") {
    out.shift = true;
  } else if (name == "super") {
    out.super = true;
  } else {
    return false;
  }
  return true;
}

// Searched in both directions, so names and items must each stay unique. The size must match the
// list: a spare slot would hold an empty name paired with the enumerator of value zero, About, and
// an empty role would then match it.
constexpr std::array<std::pair<std::string_view, StandardItem>, 11> kRoles{{
    {"about", StandardItem::About},
    {"closeWindow", StandardItem::CloseWindow},
    {"copy", StandardItem::Copy},
    {"cut", StandardItem::Cut},
    {"minimize", StandardItem::Minimize},
    {"paste", StandardItem::Paste},
    {"quit", StandardItem::Quit},
    {"redo", StandardItem::Redo},
    {"selectAll", StandardItem::SelectAll},
    {"undo", StandardItem::Undo},
    {"zoom", StandardItem::Zoom},
}};

}  // namespace

// The modifier order is fixed whatever the input order was: "shift+ctrl+s" parses and comes back
// as "Ctrl+Shift+S".
std::string Accelerator::text() const {
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (super) out += "Super+";
  return out + key;
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    // The last part is stored before the loop ends, so parts holds at least one element even for
    // empty text, and parts.back() below is valid.
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // An empty part ("Ctrl+", "+", "Ctrl++") names nothing.
  for (const auto part : parts) {
    if (part.empty()) return std::nullopt;
  }
  // Stops one short of the end, since the last part must be the key: "Ctrl+Shift" fails because
  // "shift" is no key name.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parse_modifier(parts[i], acc)) return std::nullopt;
  }
  if (!parse_key(parts.back(), acc)) return std::nullopt;
  return acc;
}

std::optional<StandardItem> standard_item_for_role(std::string_view role) {
  for (const auto& [name, item] : kRoles) {
    if (name == role) return item;
  }
  return std::nullopt;
}

std::string_view standard_item_role(StandardItem item) {
  for (const auto& [name, it] : kRoles) {
    if (it == item) return name;
  }
  return {};
}

std::string standard_item_text(StandardItem item) {
  // There is no default, so a compiler can warn when a new enumerator lacks its text; the return
  // below serves values outside the enumeration.
  switch (item) {
    case StandardItem::About: return "About Fennlow";
    case StandardItem::CloseWindow: return "Close Window";
    case StandardItem::Copy: return "Copy";
    case StandardItem::Cut: return "Cut";
    case StandardItem::Minimize: return "Minimize";
    case StandardItem::Paste: return "Paste";
    case StandardItem::Quit: return "Quit";
    case StandardItem::Redo: return "Redo";
    case StandardItem::SelectAll: return "Select All";
    case StandardItem::Undo: return "Undo";
    case StandardItem::Zoom: return "Zoom";
  }
  return {};
}

std::optional<Accelerator> standard_item_accelerator(StandardItem item) {
  // The editing keys, which the web view handles itself in text fields.
  switch (item) {
    case StandardItem::Copy: return parse_accelerator("Ctrl+C");
    case StandardItem::Cut: return parse_accelerator("Ctrl+X");
    case StandardItem::Paste: return parse_accelerator("Ctrl+V");
    case StandardItem::SelectAll: return parse_accelerator("Ctrl+A");
    case StandardItem::Undo: return parse_accelerator("Ctrl+Z");
    case StandardItem::Redo: return parse_accelerator("Ctrl+Shift+Z");
    default: return std::nullopt;
  }
}

}  // namespace fennlow

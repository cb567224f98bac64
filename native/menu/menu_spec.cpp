/*
 * Turns a JSON description of a menu bar into the entries a native bar is built from, in three
 * passes. parse_menus checks types and fills the specs, check_menu_limits then applies the rules
 * on counts, depth and ids, and to_menu_bar converts what passed. Parsing and checking stop at the
 * first problem and hand back its message. parse_item_updates reads changes to single items with
 * the same Reader, but is no part of that sequence.
 */
#include "menu/menu_spec.h"

#include <unordered_set>

#include "base/text.h"
#include "ipc/args.h"

namespace fennlow {

namespace {

// Reading one record, with the argument reader's wording for what is wrong.
class Reader {
 public:
  // Keeps references to both arguments, so they must outlive the reader. `object` has to be a JSON
  // object; callers check that first.
  Reader(const Json& object, std::string& why) : object_(object), why_(why) {}

  // Null means the key is absent; a key holding a JSON null gives a pointer to that null. The
  // pointer leads into the object itself, so nothing is copied.
  const Json* member(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  // On failure `out` is left alone and the reason is in `why_`. Calls chained with && therefore
  // stop at the first bad field and keep its message.
  bool text(const char* key, std::string& out) {
    const Json* v = member(key);
    if (v == nullptr) return missing(key);
    if (!v->is_string()) return mismatch(*v, "a string");
    out = v->get<std::string>();
    return true;
  }
  // Absent and null both mean "not given".
  bool opt_text(const char* key, std::optional<std::string>& out) {
    const Json* v = member(key);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return mismatch(*v, "a string");
    out = v->get<std::string>();
    return true;
  }
  bool flag(const char* key, bool& out) {
    const Json* v = member(key);
    if (v == nullptr) return missing(key);
    if (!v->is_boolean()) return mismatch(*v, "a boolean");
    out = v->get<bool>();
    return true;
  }
  bool opt_flag(const char* key, std::optional<bool>& out) {
    const Json* v = member(key);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_boolean()) return mismatch(*v, "a boolean");
    out = v->get<bool>();
    return true;
  }
  // Returns false, as mismatch() does, so that a reading method can record the reason and fail in
  // one statement.
  bool missing(const char* key) {
    why_ = std::string("missing field `") + key + "`";
    return false;
  }
  bool mismatch(const Json& v, const char* expected) {
    why_ = describe_mismatch(v, expected);
    return false;
  }

 private:
  const Json& object_;
  std::string& why_;
};

MenuParse parse_items(const Json& value, int depth, std::vector<ItemSpec>& out, std::string& why);

// `depth` is the level of the list that holds this item, not of the item's own children.
MenuParse parse_item(const Json& value, int depth, ItemSpec& item, std::string& why) {
  if (!value.is_object()) {
    why = describe_mismatch(value, "internally tagged enum ItemSpec");
    return MenuParse::BadArgument;
  }
  Reader r(value, why);
  std::string type;
  if (!r.text("type", type)) return MenuParse::BadArgument;
  bool ok = true;
  if (type == "item" || type == "check") {
    item.kind = type == "item" ? ItemSpec::Kind::Item : ItemSpec::Kind::Check;
    // Fields are read in this order, which decides the one reported when several are wrong. A
    // plain item's `checked` is never looked at, so a wrong type there is no error.
    ok = r.text("id", item.id) && r.text("label", item.label) && r.opt_text("accelerator", item.accelerator) &&
         r.flag("enabled", item.enabled) && (type == "item" || r.flag("checked", item.checked));
  } else if (type == "separator") {
    item.kind = ItemSpec::Kind::Separator;
  } else if (type == "predefined") {
    item.kind = ItemSpec::Kind::Predefined;
    ok = r.text("role", item.role) && r.opt_text("label", item.role_label);
  } else if (type == "submenu") {
    item.kind = ItemSpec::Kind::Submenu;
    if (!r.text("label", item.label)) return MenuParse::BadArgument;
    const Json* items = r.member("items");
    // The comma runs missing() for its message, then discards its false and returns the enum
    // value.
    if (items == nullptr) return r.missing("items"), MenuParse::BadArgument;
    return parse_items(*items, depth + 1, item.items, why);
  } else {
    why = "unknown variant `" + type + "`, expected one of `item`, `check`, `separator`, `predefined`, `submenu`";
    return MenuParse::BadArgument;
  }
  return ok ? MenuParse::Ok : MenuParse::BadArgument;
}

MenuParse parse_items(const Json& value, int depth, std::vector<ItemSpec>& out, std::string& why) {
  // Tested before the list is looked into, which bounds the recursion between parse_items and
  // parse_item however deep the input goes. `why` isn't set for TooDeep, so callers must supply
  // their own wording.
  if (depth > kMaxMenuParseDepth) return MenuParse::TooDeep;
  if (!value.is_array()) {
    why = describe_mismatch(value, "a sequence");
    return MenuParse::BadArgument;
  }
  out.reserve(value.size());
  for (const auto& entry : value) {
    ItemSpec item;
    if (auto outcome = parse_item(entry, depth, item, why); outcome != MenuParse::Ok) return outcome;
    out.push_back(std::move(item));
  }
  return MenuParse::Ok;
}

// Levels count from 1 for a menu's own list, so a submenu directly in a menu has its items at
// level 2. `ids` is carried through the recursion, so an id may not recur in another branch
// either.
std::optional<std::string> check_entries(const std::vector<ItemSpec>& items, int depth,
                                         std::unordered_set<std::string>& ids) {
  // Even an empty list is too deep once it sits below the last allowed level.
  if (depth > kMaxMenuDepth) return "The menus are nested too deeply.";
  for (const auto& item : items) {
    switch (item.kind) {
      case ItemSpec::Kind::Item:
      case ItemSpec::Kind::Check:
        if (!is_valid_item_id(item.id)) return "A menu item has an id that isn't allowed.";
        if (!ids.insert(item.id).second) return "Two menu items share the same id.";
        break;
      case ItemSpec::Kind::Submenu:
        if (auto e = check_entries(item.items, depth + 1, ids)) return e;
        break;
      // These carry no id, so there is nothing to validate or to collide.
      case ItemSpec::Kind::Separator:
      case ItemSpec::Kind::Predefined: break;
    }
  }
  return std::nullopt;
}

// An absent text and one of nothing but spaces both give no accelerator; other text is trimmed
// before it is parsed.
std::optional<Accelerator> accelerator_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return parse_accelerator(trimmed);
}

// Has no depth check of its own: it relies on the specs coming from parse_menus, which bounds
// their nesting.
std::vector<MenuEntry> to_entries(const std::vector<ItemSpec>& items) {
  std::vector<MenuEntry> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    MenuEntry e;
    switch (item.kind) {
      case ItemSpec::Kind::Item:
      case ItemSpec::Kind::Check:
        e.kind = item.kind == ItemSpec::Kind::Item ? MenuEntry::Kind::Item : MenuEntry::Kind::Check;
        e.id = item.id;
        e.label = cut_label(item.label);
        e.accelerator = accelerator_of(item.accelerator);
        e.enabled = item.enabled;
        e.checked = item.checked;
        break;
      case ItemSpec::Kind::Separator: e.kind = MenuEntry::Kind::Separator; break;
      case ItemSpec::Kind::Predefined: {
        // A role without a standard item moves on to the next loop turn, skipping the push_back
        // below, so the result can be shorter than `items`.
        const auto standard = standard_item_for_role(item.role);
        // Roles of other systems' menus are left out here.
        if (!standard) continue;
        e.kind = MenuEntry::Kind::Standard;
        e.standard = *standard;
        // A label given in the description replaces the standard text, even when it is empty.
        e.label = item.role_label ? cut_label(*item.role_label) : standard_item_text(*standard);
        break;
      }
      case ItemSpec::Kind::Submenu:
        e.kind = MenuEntry::Kind::Submenu;
        e.label = cut_label(item.label);
        e.items = to_entries(item.items);
        break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// After a failure `out` may hold the menus read before the bad one, so use it only on Ok.
MenuParse parse_menus(const Json& value, std::vector<MenuSpec>& out, std::string& why) {
  if (!value.is_array()) {
    why = describe_mismatch(value, "a sequence");
    return MenuParse::BadArgument;
  }
  out.clear();
  out.reserve(value.size());
  for (const auto& entry : value) {
    if (!entry.is_object()) {
      why = describe_mismatch(entry, "struct MenuSpec");
      return MenuParse::BadArgument;
    }
    Reader r(entry, why);
    MenuSpec menu;
    if (!r.text("label", menu.label)) return MenuParse::BadArgument;
    const Json* items = r.member("items");
    if (items == nullptr) return r.missing("items"), MenuParse::BadArgument;
    // A menu's own list is level 1, the same starting level that check_menu_limits uses.
    if (auto outcome = parse_items(*items, 1, menu.items, why); outcome != MenuParse::Ok) return outcome;
    out.push_back(std::move(menu));
  }
  return MenuParse::Ok;
}

// One bad entry fails the whole call, though `out` may already hold the updates before it.
bool parse_item_updates(const Json& value, std::vector<ItemUpdate>& out, std::string& why) {
  if (!value.is_array()) {
    why = describe_mismatch(value, "a sequence");
    return false;
  }
  out.clear();
  out.reserve(value.size());
  for (const auto& entry : value) {
    if (!entry.is_object()) {
      why = describe_mismatch(entry, "struct ItemUpdate");
      return false;
    }
    Reader r(entry, why);
    ItemUpdate u;
    // Optional fields that are absent or null stay empty in `u`, which lets the caller tell "leave
    // as it is" from false or an empty label.
    if (!r.text("id", u.id) || !r.opt_text("label", u.label) || !r.opt_flag("enabled", u.enabled) ||
        !r.opt_flag("checked", u.checked)) {
      return false;
    }
    out.push_back(std::move(u));
  }
  return true;
}

// The length is in bytes, which equals characters here because the accepted set is ASCII. Any byte
// of a multi-byte UTF-8 character fails the test.
bool is_valid_item_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxItemIdLength) return false;
  for (const char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Counts decoded characters, not bytes, so the cut falls between characters: "é" takes two bytes
// but adds one to `chars`. A label within the limit comes back whole.
std::string cut_label(std::string_view label) {
  size_t chars = 0;
  size_t i = 0;
  while (i < label.size() && chars < kMaxLabelChars) {
    i += decode_utf8_at(label, i).second;
    ++chars;
  }
  return std::string(label.substr(0, i));
}

// A submenu counts as one entry plus its contents: an item beside a submenu of three items makes 1
// + 1 + 3 = 5. Separators and predefined items count too.
size_t count_entries(const std::vector<ItemSpec>& items) {
  size_t n = 0;
  for (const auto& item : items) {
    n += 1;
    if (item.kind == ItemSpec::Kind::Submenu) n += count_entries(item.items);
  }
  return n;
}

std::optional<std::string> check_menu_limits(const std::vector<MenuSpec>& menus) {
  if (menus.size() > kMaxMenus) return "That menu bar has too many menus.";
  // Declared outside the loop so that ids are unique across the whole bar, while the entry limit
  // below applies to each menu separately.
  std::unordered_set<std::string> ids;
  for (const auto& menu : menus) {
    if (count_entries(menu.items) > kMaxMenuEntries) return "One of the menus has too many items.";
    if (auto e = check_entries(menu.items, 1, ids)) return e;
  }
  return std::nullopt;
}

// Menus map one to one and keep their order; a menu whose entries were all left out still appears,
// with an empty list.
std::vector<MenuBarMenu> to_menu_bar(const std::vector<MenuSpec>& menus) {
  std::vector<MenuBarMenu> out;
  out.reserve(menus.size());
  for (const auto& menu : menus) out.push_back(MenuBarMenu{cut_label(menu.label), to_entries(menu.items)});
  return out;
}

}  // namespace fennlow

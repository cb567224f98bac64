/*
 * Keeps a menu bar as a tree of nodes in memory. install builds the tree from the given entries,
 * swaps it in and returns handles that point at the same nodes, so a change through a handle shows
 * in the next describe or click. The tree, its nodes and the list of performed roles are guarded
 * by one mutex in Shared; the helpers that walk the tree do not lock and count on their caller to
 * hold it.
 */
#include "shell/headless/menu_bar.h"

#include <functional>

namespace fennlow {

// Which fields count depends on kind: role is filled only for Standard and items only for Submenu,
// while checked is reported only for Check.
struct HeadlessMenuBar::Node {
  MenuEntry::Kind kind = MenuEntry::Kind::Item;
  std::string id;
  std::string label;
  std::optional<std::string> accelerator;
  bool enabled = true;
  bool checked = false;
  std::string role;
  std::vector<std::shared_ptr<Node>> items;
};

// Owned jointly by the bar and its item handles, so a handle can still lock the mutex after the
// bar is gone.
struct HeadlessMenuBar::Shared {
  struct Menu {
    std::string label;
    std::vector<std::shared_ptr<Node>> items;
  };
  mutable std::mutex m;
  std::vector<Menu> menus;
  // Roles clicked so far, oldest first. A new install replaces the menus but leaves this list
  // alone.
  std::vector<std::string> performed;
};

namespace {

using Node = HeadlessMenuBar::Node;
using Shared = HeadlessMenuBar::Shared;

class HeadlessItem : public MenuItemHandle {
 public:
  // m_ is bound through the member shared_, not the parameter, which has been moved from by then.
  // That needs shared_ to stay declared before m_.
  HeadlessItem(std::shared_ptr<Shared> shared, std::shared_ptr<Node> node)
      : shared_(std::move(shared)), m_(shared_->m), node_(std::move(node)) {}
  void set_enabled(bool enabled) override {
    std::lock_guard lock(m_);
    node_->enabled = enabled;
  }
  void set_checked(bool checked) override {
    std::lock_guard lock(m_);
    // Other kinds have no check mark, so the call leaves them unchanged.
    if (node_->kind == MenuEntry::Kind::Check) node_->checked = checked;
  }
  void set_label(const std::string& label) override {
    std::lock_guard lock(m_);
    node_->label = label;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::mutex& m_;
  std::shared_ptr<Node> node_;
};

// Recurses into submenus. The mutex is not recursive, so locking here as well would hang describe,
// which already holds it.
Json describe_nodes(const std::vector<std::shared_ptr<Node>>& nodes) {
  Json out = Json::array();
  for (const auto& n : nodes) {
    switch (n->kind) {
      case MenuEntry::Kind::Item:
      case MenuEntry::Kind::Check: {
        Json j{{"type", n->kind == MenuEntry::Kind::Check ? "check" : "item"},
               {"id", n->id},
               {"label", n->label},
               {"enabled", n->enabled},
               {"accelerator", n->accelerator ? Json(*n->accelerator) : Json()}};
        if (n->kind == MenuEntry::Kind::Check) j["checked"] = n->checked;
        out.push_back(std::move(j));
        break;
      }
      case MenuEntry::Kind::Separator: out.push_back(Json{{"type", "separator"}}); break;
      case MenuEntry::Kind::Standard:
        out.push_back(Json{{"type", "predefined"}, {"role", n->role}, {"label", n->label}});
        break;
      case MenuEntry::Kind::Submenu:
        out.push_back(Json{{"type", "submenu"}, {"label", n->label}, {"items", describe_nodes(n->items)}});
        break;
    }
  }
  return out;
}

// Searches depth first in display order and returns the first match. Callers give either an id or
// a role and leave the other empty; an empty one matches nothing. A submenu is searched but is not
// itself a match, even if its id is the one asked for.
std::shared_ptr<Node> find(const std::vector<std::shared_ptr<Node>>& nodes, const std::string& id,
                           const std::string& role) {
  for (const auto& n : nodes) {
    if (n->kind == MenuEntry::Kind::Submenu) {
      if (auto hit = find(n->items, id, role)) return hit;
    } else if (!id.empty() && n->id == id && n->kind != MenuEntry::Kind::Standard) {
      return n;
    } else if (!role.empty() && n->kind == MenuEntry::Kind::Standard && n->role == role) {
      return n;
    }
  }
  return nullptr;
}

}  // namespace

HeadlessMenuBar::HeadlessMenuBar() : shared_(std::make_shared<Shared>()) {}

Result<MenuItemHandles> HeadlessMenuBar::install(const std::vector<MenuBarMenu>& menus) {
  MenuItemHandles handles;
  // A std::function because the lambda calls itself by name for submenus.
  std::function<std::vector<std::shared_ptr<Node>>(const std::vector<MenuEntry>&)> build =
      [&](const std::vector<MenuEntry>& entries) {
        std::vector<std::shared_ptr<Node>> nodes;
        for (const auto& e : entries) {
          auto n = std::make_shared<Node>();
          n->kind = e.kind;
          n->id = e.id;
          n->label = e.label;
          n->enabled = e.enabled;
          n->checked = e.checked;
          if (e.accelerator) n->accelerator = e.accelerator->text();
          if (e.kind == MenuEntry::Kind::Standard) n->role = std::string(standard_item_role(e.standard));
          if (e.kind == MenuEntry::Kind::Submenu) n->items = build(e.items);
          if (e.kind == MenuEntry::Kind::Item || e.kind == MenuEntry::Kind::Check) {
            handles[e.id] = std::make_shared<HeadlessItem>(shared_, n);
          }
          nodes.push_back(std::move(n));
        }
        return nodes;
      };
  std::vector<Shared::Menu> built;
  for (const auto& menu : menus) built.push_back({menu.label, build(menu.items)});
  // The tree is built before the lock is taken, so readers see the old bar or the whole new one.
  // Handles from an earlier install keep their old nodes, which are no longer shown.
  std::lock_guard lock(shared_->m);
  shared_->menus = std::move(built);
  return handles;
}

Json HeadlessMenuBar::describe() const {
  std::lock_guard lock(shared_->m);
  Json menus = Json::array();
  for (const auto& menu : shared_->menus) {
    menus.push_back(Json{{"label", menu.label}, {"items", describe_nodes(menu.items)}});
  }
  return Json{{"menus", std::move(menus)}, {"performed", shared_->performed}};
}

// Only reports what a click would meet: it runs nothing and does not flip a check item, which
// changes through its handle.
HeadlessMenuBar::Click HeadlessMenuBar::click(const std::string& id) const {
  std::lock_guard lock(shared_->m);
  for (const auto& menu : shared_->menus) {
    if (auto n = find(menu.items, id, {})) return n->enabled ? Click::Item : Click::Disabled;
  }
  return Click::Missing;
}

bool HeadlessMenuBar::click_standard(const std::string& role) {
  std::lock_guard lock(shared_->m);
  for (const auto& menu : shared_->menus) {
    if (find(menu.items, {}, role)) {
      shared_->performed.push_back(role);
      return true;
    }
  }
  return false;
}

}  // namespace fennlow

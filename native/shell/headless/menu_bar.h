#pragma once
// The headless shell's menu bar: a record of what the desktop window would
// show, which tests read and whose items they click.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "ipc/menu_bar.h"

namespace fennlow {

class HeadlessMenuBar : public MenuBar {
 public:
  HeadlessMenuBar();
  Result<MenuItemHandles> install(const std::vector<MenuBarMenu>& menus) override;

  // The bar as shown: {menus: [{label, items}], performed: [role …]}. An item
  // is {type "item" or "check", id, label, enabled, accelerator (text or
  // null), checked (check items)}, {type "separator"}, {type "predefined",
  // role, label} or {type "submenu", label, items}.
  Json describe() const;

  enum class Click { Item, Disabled, Missing };
  // A click on the item of that id as the desktop would take it: a disabled
  // item cannot be clicked. An id the bar does not show still reaches the
  // program (as a click on a bar that has just been replaced would).
  Click click(const std::string& id) const;
  // A click on the first standard item of that role: the system does its
  // work (recorded in `performed`) and the page hears nothing. False when the
  // bar shows no such item.
  bool click_standard(const std::string& role);

  struct Node;
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fennlow

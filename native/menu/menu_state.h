#pragma once
// The menu item table: the plain and check items of the bar installed by the
// last successful menu_set, by id, so that later changes and clicks find them.
// Registered empty at start-up; it lives until the program ends.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ipc/menu_bar.h"

namespace fennlow {

struct MenuState {
  struct Entry {
    bool check = false;
    std::shared_ptr<MenuItemHandle> item;
  };

  explicit MenuState(std::shared_ptr<MenuBar> shell_bar) : bar(std::move(shell_bar)) {}

  // The shell's menu bar; null where the shell has none.
  const std::shared_ptr<MenuBar> bar;
  // "menu lock": held while a new bar replaces the old one with its table,
  // for one pass of updates and for the look-up of one click, never across a
  // wait. Everything that takes it
  // runs on the main thread, so a lock that is already held means a call from
  // within one of those (a toolkit signal raised by a change): it is refused
  // as busy instead of waited for.
  std::mutex m;
  std::unordered_map<std::string, Entry> items;
};

}  // namespace fennlow

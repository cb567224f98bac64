#pragma once
// The menu bar of the window "main": GTK menus built from the page's
// description, shown above the web view. Main thread only.
//
// Keys: the window hands every key press to the web view first, and only a
// key the page leaves unhandled goes on to the menu's accelerators and
// mnemonics. So typing in a text field of the page is never taken by the
// menu, and the field's own editing keys (Ctrl+Z undoes its text) stay its own;
// the bar gives the web view the undo and redo keys that WebKitGTK lacks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "ipc/menu_bar.h"

namespace fennlow {

class GtkWindowMenuBar : public MenuBar {
 public:
  // `slot` is the box the bar goes in, above the web view; `on_click` gets the
  // id of each clicked plain or check item.
  GtkWindowMenuBar(GtkWindow* window, GtkBox* slot, WebKitWebView* view,
                   std::function<void(const std::string& id)> on_click, std::string product_name, std::string version);
  ~GtkWindowMenuBar() override;

  Result<MenuItemHandles> install(const std::vector<MenuBarMenu>& menus) override;

  // The bar shown, or null before the first menus and after an empty bar.
  GtkMenuBar* widget() const { return bar_; }

  // Gives a key press to the focused widget (the web view) first, then to the
  // menu's accelerators and mnemonics. Connected to the window's key presses.
  static gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer);

  struct Item;

 private:
  void append_entries(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, MenuItemHandles& handles);
  GtkWidget* make_standard(const MenuEntry& entry);
  void perform(StandardItem item);

  GtkWindow* window_;
  GtkBox* slot_;
  WebKitWebView* view_;
  std::function<void(const std::string&)> on_click_;
  std::string product_name_;
  std::string version_;
  GtkMenuBar* bar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  GtkAccelGroup* building_accel_ = nullptr;
};

}  // namespace fennlow

#include "shell/gtk/menu_bar.h"

#include <memory>

namespace fennlow {

// What the "activate" handler of one plain or check item needs, shared with
// the item's handle.
struct GtkWindowMenuBar::Item {
  std::string id;
  bool check = false;
  // The mark the page last asked for; a click does not change it.
  bool checked = false;
  GtkWidget* widget = nullptr;  // one reference held, dropped with the last owner
  gulong handler = 0;
  std::function<void(const std::string&)> on_click;

  ~Item() {
    if (widget != nullptr) g_object_unref(widget);
  }

  // Sets the check mark without it counting as a click (GTK sets a mark by
  // activating the item).
  void show_mark(bool on) {
    g_signal_handler_block(widget, handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), on ? TRUE : FALSE);
    g_signal_handler_unblock(widget, handler);
  }
};

namespace {

using ItemPtr = std::shared_ptr<GtkWindowMenuBar::Item>;

void on_item_activate(GtkMenuItem*, gpointer data) {
  // A copy: the click may replace the bar and with it this item's closure.
  ItemPtr item = *static_cast<ItemPtr*>(data);
  // GTK has already toggled the mark; the page decides and tells us through
  // menu_update.
  if (item->check) item->show_mark(item->checked);
  if (item->on_click) item->on_click(item->id);
}

class GtkItemHandle : public MenuItemHandle {
 public:
  explicit GtkItemHandle(ItemPtr item) : item_(std::move(item)) {}
  void set_enabled(bool enabled) override { gtk_widget_set_sensitive(item_->widget, enabled ? TRUE : FALSE); }
  void set_checked(bool checked) override {
    if (!item_->check) return;
    item_->checked = checked;
    item_->show_mark(checked);
  }
  void set_label(const std::string& label) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item_->widget), label.c_str());
  }

 private:
  ItemPtr item_;
};

// The key and modifiers of an accelerator, or false when GTK has no such key.
bool gtk_accel_of(const Accelerator& acc, guint& key, GdkModifierType& mods) {
  key = gdk_keyval_from_name(acc.keysym.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return false;
  int m = 0;
  if (acc.ctrl) m |= GDK_CONTROL_MASK;
  if (acc.alt) m |= GDK_MOD1_MASK;
  if (acc.shift) m |= GDK_SHIFT_MASK;
  if (acc.super) m |= GDK_SUPER_MASK;
  mods = static_cast<GdkModifierType>(m);
  return gtk_accelerator_valid(key, mods) != FALSE;
}

// WebKitGTK binds cut, copy, paste and select-all in text fields but not undo
// and redo, so Ctrl+Z there would fall through to the menu and undo the
// project instead of the typing. The web view does them itself here; the key
// then counts as handled and no accelerator sees it.
constexpr const char* kTextFieldUndoScript = R"JS((() => {
  const typing = (el) => !!el && (el.isContentEditable || el.tagName === "TEXTAREA" ||
    (el.tagName === "INPUT" && /^(text|search|url|tel|email|password|number)$/i.test(el.type || "text")));
  window.addEventListener("keydown", (e) => {
    if (!e.ctrlKey || e.altKey || e.metaKey || !typing(document.activeElement)) return;
    const key = e.key.toLowerCase();
    const undo = key === "z" && !e.shiftKey;
    const redo = (key === "z" && e.shiftKey) || (key === "y" && !e.shiftKey);
    if (!undo && !redo) return;
    e.preventDefault();
    document.execCommand(undo ? "undo" : "redo");
  }, true);
})();)JS";

struct StandardAction {
  GtkWindowMenuBar* bar;
  StandardItem item;
};

}  // namespace

GtkWindowMenuBar::GtkWindowMenuBar(GtkWindow* window, GtkBox* slot, WebKitWebView* view,
                                   std::function<void(const std::string& id)> on_click, std::string product_name,
                                   std::string version)
    : window_(window),
      slot_(slot),
      view_(view),
      on_click_(std::move(on_click)),
      product_name_(std::move(product_name)),
      version_(std::move(version)) {
  WebKitUserScript* script = webkit_user_script_new(kTextFieldUndoScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
  webkit_user_script_unref(script);
}

GtkWindowMenuBar::~GtkWindowMenuBar() {
  if (accel_ != nullptr) {
    gtk_window_remove_accel_group(window_, accel_);
    g_object_unref(accel_);
  }
}

gboolean GtkWindowMenuBar::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  // The web view takes every key at first and asks its page; a key the page
  // leaves unhandled comes back through here, and the web view then passes
  // it on, so only then do accelerators and mnemonics see it.
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  gtk_window_activate_key(window, event);
  // Never FALSE: the window's own handler would give the key to the web view
  // a second time.
  return TRUE;
}

void GtkWindowMenuBar::perform(StandardItem item) {
  switch (item) {
    case StandardItem::Cut: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::Copy: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::Paste: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::SelectAll:
      webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::Undo: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::Redo: webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_REDO); break;
    // Closing the window ends the program as the window's own button does,
    // through the window's close, which lets the page save first.
    case StandardItem::Quit:
    case StandardItem::CloseWindow: gtk_window_close(window_); break;
    case StandardItem::Minimize: gtk_window_iconify(window_); break;
    case StandardItem::Zoom:
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
      break;
    case StandardItem::About:
      gtk_show_about_dialog(window_, "program-name", product_name_.c_str(), "version", version_.c_str(),
                            "logo-icon-name", gtk_window_get_default_icon_name(), nullptr);
      break;
  }
}

GtkWidget* GtkWindowMenuBar::make_standard(const MenuEntry& entry) {
  GtkWidget* widget = gtk_menu_item_new_with_label(entry.label.c_str());
  if (auto acc = standard_item_accelerator(entry.standard)) {
    // Shown only: the web view handles these keys itself.
    guint key = 0;
    GdkModifierType mods{};
    if (gtk_accel_of(*acc, key, mods))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
  }
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* action = static_cast<StandardAction*>(data);
        action->bar->perform(action->item);
      }),
      new StandardAction{this, entry.standard},
      [](gpointer data, GClosure*) { delete static_cast<StandardAction*>(data); }, GConnectFlags{});
  return widget;
}

void GtkWindowMenuBar::append_entries(GtkMenuShell* shell, const std::vector<MenuEntry>& entries,
                                      MenuItemHandles& handles) {
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Item:
      case MenuEntry::Kind::Check: {
        const bool check = entry.kind == MenuEntry::Kind::Check;
        widget = check ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                       : gtk_menu_item_new_with_label(entry.label.c_str());
        if (check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked ? TRUE : FALSE);
        gtk_widget_set_sensitive(widget, entry.enabled ? TRUE : FALSE);
        guint key = 0;
        GdkModifierType mods{};
        // A key GTK does not know leaves the item without an accelerator.
        if (entry.accelerator && gtk_accel_of(*entry.accelerator, key, mods)) {
          gtk_widget_add_accelerator(widget, "activate", building_accel_, key, mods, GTK_ACCEL_VISIBLE);
        }
        auto item = std::make_shared<Item>();
        item->id = entry.id;
        item->check = check;
        item->checked = entry.checked;
        item->widget = GTK_WIDGET(g_object_ref(widget));
        item->on_click = on_click_;
        item->handler = g_signal_connect_data(
            widget, "activate", G_CALLBACK(on_item_activate), new ItemPtr(item),
            [](gpointer data, GClosure*) { delete static_cast<ItemPtr*>(data); }, GConnectFlags{});
        handles[entry.id] = std::make_shared<GtkItemHandle>(item);
        break;
      }
      case MenuEntry::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case MenuEntry::Kind::Standard: widget = make_standard(entry); break;
      case MenuEntry::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(entry.label.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), building_accel_);
        append_entries(GTK_MENU_SHELL(menu), entry.items, handles);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
        break;
      }
    }
    if (widget != nullptr) gtk_menu_shell_append(shell, widget);
  }
}

Result<MenuItemHandles> GtkWindowMenuBar::install(const std::vector<MenuBarMenu>& menus) {
  MenuItemHandles handles;
  GtkAccelGroup* accel = gtk_accel_group_new();
  GtkWidget* bar = menus.empty() ? nullptr : gtk_menu_bar_new();
  building_accel_ = accel;
  for (const auto& menu : menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(menu.label.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accel);
    append_entries(GTK_MENU_SHELL(sub), menu.items, handles);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  building_accel_ = nullptr;

  // The new bar replaces the old one in place, with its keys.
  if (bar_ != nullptr) gtk_widget_destroy(GTK_WIDGET(bar_));
  if (accel_ != nullptr) {
    gtk_window_remove_accel_group(window_, accel_);
    g_object_unref(accel_);
  }
  accel_ = accel;
  gtk_window_add_accel_group(window_, accel_);
  bar_ = bar != nullptr ? GTK_MENU_BAR(bar) : nullptr;
  if (bar != nullptr) {
    gtk_box_pack_start(slot_, bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(slot_, bar, 0);
    gtk_widget_show_all(bar);
  }
  return handles;
}

}  // namespace fennlow

#include "menu/commands.h"

#include "menu/menu_spec.h"
#include "menu/menu_state.h"

namespace fennlow {

namespace {

constexpr const char* kBusy = "The menu is busy.";
constexpr const char* kNotBuilt = "The menu couldn't be built.";

// The argument itself, not a copy: copying a JSON value recurses once per
// level, and a hostile description can be nested far deeper than the stack.
// A missing key (or a body of bytes) is the argument reader's rejection.
const Json& argument(Call& call, const char* key) {
  const auto& body = call.invocation().body;
  if (const Json* json = std::get_if<Json>(&body); json != nullptr && json->is_object()) {
    if (auto it = json->find(key); it != json->end()) return *it;
  }
  (void)call.args.any(key);
  call.args.fail(key, std::string("command ") + call.command() + " missing required key " + key);
}

// Kinds of the plain and check items of the bar, by id.
void collect_kinds(const std::vector<ItemSpec>& items, std::unordered_map<std::string, bool>& check_by_id) {
  for (const auto& item : items) {
    if (item.kind == ItemSpec::Kind::Item || item.kind == ItemSpec::Kind::Check) {
      check_by_id[item.id] = item.kind == ItemSpec::Kind::Check;
    } else if (item.kind == ItemSpec::Kind::Submenu) {
      collect_kinds(item.items, check_by_id);
    }
  }
}

Reply menu_set(Call& call) {
  auto& state = call.state<MenuState>("state");
  const Json& raw = argument(call, "menus");
  std::vector<MenuSpec> menus;
  std::string why;
  switch (parse_menus(raw, menus, why)) {
    case MenuParse::Ok: break;
    case MenuParse::BadArgument: call.args.fail("menus", why);
    case MenuParse::TooDeep: return Reply::fail(AppError::invalid("The menus are nested too deeply."));
  }
  // Nothing native is made before the whole description keeps to the limits.
  if (auto broken = check_menu_limits(menus)) return Reply::fail(AppError::invalid(*broken));

  std::unordered_map<std::string, bool> check_by_id;
  for (const auto& menu : menus) collect_kinds(menu.items, check_by_id);
  if (!state.bar) return Reply::fail(AppError::invalid(kNotBuilt));
  // Taken before the bar is replaced, so that a busy table leaves the bar and
  // the table as they were, together.
  std::unique_lock lock(state.m, std::try_to_lock);
  if (!lock.owns_lock()) return Reply::fail(AppError::invalid(kBusy));
  auto built = state.bar->install(to_menu_bar(menus));
  if (!built.ok()) return Reply::fail(AppError::invalid(kNotBuilt));

  std::unordered_map<std::string, MenuState::Entry> table;
  for (auto& [id, handle] : built.value()) {
    auto kind = check_by_id.find(id);
    if (kind == check_by_id.end() || !handle) continue;
    table.emplace(id, MenuState::Entry{kind->second, std::move(handle)});
  }
  state.items.swap(table);
  lock.unlock();
  // The old bar's handles go here, outside the lock.
  table.clear();
  return Reply::ok();
}

Reply menu_update(Call& call) {
  auto& state = call.state<MenuState>("state");
  const Json& raw = argument(call, "items");
  std::vector<ItemUpdate> updates;
  std::string why;
  if (!parse_item_updates(raw, updates, why)) call.args.fail("items", why);

  std::unique_lock lock(state.m, std::try_to_lock);
  if (!lock.owns_lock()) return Reply::fail(AppError::invalid(kBusy));
  for (const auto& u : updates) {
    auto it = state.items.find(u.id);
    // Ids of another bar, or none at all: nothing to change.
    if (it == state.items.end()) continue;
    MenuItemHandle& item = *it->second.item;
    if (u.enabled) item.set_enabled(*u.enabled);
    // A plain item has no check mark; a given `checked` is ignored.
    if (u.checked && it->second.check) item.set_checked(*u.checked);
    if (u.label) item.set_label(cut_label(*u.label));
  }
  return Reply::ok();
}

}  // namespace

void register_menu_commands(Dispatcher& d) {
  d.add("menu_set", menu_set);
  d.add("menu_update", menu_update);
}

void on_menu_event(CommandContext ctx, const std::string& id) {
  auto state = ctx.states.get<MenuState>();
  if (!state) return;
  bool known = false;
  {
    std::unique_lock lock(state->m, std::try_to_lock);
    if (!lock.owns_lock()) return;
    known = state->items.count(id) != 0;
  }
  // Standard items and ids of no bar send nothing; a failed send is dropped.
  if (known) ctx.host.emit("menu", Json(id));
}

}  // namespace fennlow

/*
 * Checks the menu commands from a JSON description to the bar the headless shell has built, and
 * back from a click to the page. Most tests send menu_set or menu_update through the harness's
 * `call`, then compare the reply and the bar read by `bar_of`; some also look into MenuState, the
 * table of clickable ids both commands share. Refused calls are followed by a comparison with an
 * earlier snapshot, so a snapshot has to be taken before the call it guards. The accelerator test
 * calls the parser directly. The last test runs the same commands over HTTP, with the main loop on
 * a second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ipc/menu_bar.h"
#include "menu/commands.h"
#include "menu/menu_spec.h"
#include "menu/menu_state.h"
#include "shell/headless/host.h"
#include "tests/harness.h"

using namespace fennlow;
using fennlow::test::EventRecorder;
using fennlow::test::http_request;

namespace {

using MenuHarness = fennlow::test::BasicHarness<EventRecorder>;

// Gives just the members a plain item must have. Optional ones such as `accelerator` are added
// through `with`, so a test shows only what it varies.
Json item(const std::string& id, const std::string& label = "Item") {
  return Json{{"type", "item"}, {"id", id}, {"label", label}, {"enabled", true}};
}
Json check(const std::string& id, bool checked) {
  return Json{{"type", "check"}, {"id", id}, {"label", "Check"}, {"enabled", true}, {"checked", checked}};
}
// Takes `j` by value, so the caller's object stays as it was. Members of `extra` replace those of
// the same name and the others are added: a check item with an accelerator ends up with six
// members.
Json with(Json j, const Json& extra) {
  j.update(extra);
  return j;
}
Json separator() { return Json{{"type", "separator"}}; }
Json submenu(Json items) { return Json{{"type", "submenu"}, {"label", "More"}, {"items", std::move(items)}}; }
Json menu(Json items, const std::string& label = "File") { return Json{{"label", label}, {"items", std::move(items)}}; }

// `n` separators.
Json separators(size_t n) {
  Json out = Json::array();
  for (size_t i = 0; i < n; ++i) out.push_back(separator());
  return out;
}

// `levels` submenus, one inside the other, the innermost holding `inner`.
Json nested(int levels, Json inner) {
  // Each pass wraps the list so far in a new one-entry array, from the inside out; zero levels
  // return `inner` unchanged. A menu's own entries are at depth 1, so nested(3, ...) puts `inner`
  // at depth 4, while nested(4, ...) puts a submenu there.
  Json items = std::move(inner);
  for (int i = 0; i < levels; ++i) items = Json::array({submenu(std::move(items))});
  return items;
}

// The object a command answers when it understood its arguments but refuses them. Arguments that
// can't be read at all come back as plain text instead, see
// MalformedMenusAreArgumentErrorsAndChangeNothing.
Json invalid(const std::string& message) { return Json{{"code", "invalid"}, {"message", message}}; }

// The answer as the page receives it.
Json answer(const Reply& r) { return r.wire_json(); }

// Reads what the shell has built rather than the MenuState table, so the two can be checked
// separately. The result is a copy: a snapshot kept in a variable doesn't follow later changes.
Json bar_of(MenuHarness& h) { return h.shell.headless_menu_bar()->describe()["menus"]; }

}  // namespace

TEST(MenuLimits, EachLimitHoldsAtItsEdgeAndTheFirstBrokenRuleWins) {
  struct Case {
    // Streamed into the checks below, since a failure inside the loop would otherwise not tell
    // which case it belongs to.
    const char* name;
    Json menus;
    const char* refusal;  // null: accepted
  };
  Json twenty = Json::array(), twenty_one = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(menu(Json::array()));
  twenty_one = twenty;
  twenty_one.push_back(menu(Json::array()));
  // A submenu with 9 entries counts 10: 19 of them make 190, then 10 more.
  Json counted = Json::array();
  for (int i = 0; i < 19; ++i) counted.push_back(submenu(separators(9)));
  // The lists differ by one separator: 190 + 10 = 200 and 190 + 11 = 201. At the top level they
  // hold only 29 and 30 entries, so a count that skipped submenus would accept both.
  Json exactly = counted, over = counted;
  for (Json::size_type i = 0; i < 10; ++i) exactly.push_back(separator());
  for (Json::size_type i = 0; i < 11; ++i) over.push_back(separator());
  // Breaks two rules in different menus: a bad id in the first, 201 entries in the second. The id
  // is the one reported, so the first menu must be checked completely before the second is
  // counted.
  Json bad_then_big = Json::array({menu(Json::array({item("a b")})), menu(separators(201))});
  // Breaks two rules in one menu: 200 separators and one item with a bad id make 201 entries. Here
  // the count is reported, so a menu is counted before its entries are looked at.
  Json big_with_bad_id = Json::array({menu([] {
    Json items = separators(200);
    items.push_back(item("a b"));
    return items;
  }())});
  // Pairs stand on both sides of each limit: 20 and 21 menus, 200 and 201 entries, ids of 80 and
  // 81 characters. The accepted ids use letters, digits, dots, hyphens and underscores. Ids are
  // shared by the whole bar: a check item in a submenu collides with a plain item in another menu.
  const std::vector<Case> cases = {
      {"20 menus", twenty, nullptr},
      {"21 menus", twenty_one, "That menu bar has too many menus."},
      {"an empty bar", Json::array(), nullptr},
      {"200 entries counted recursively", Json::array({menu(exactly)}), nullptr},
      {"201 entries", Json::array({menu(over)}), "One of the menus has too many items."},
      {"items inside three submenus (depth 4)", Json::array({menu(nested(3, Json::array({item("deep")})))}), nullptr},
      {"a submenu at depth 4, even empty", Json::array({menu(nested(4, Json::array()))}),
       "The menus are nested too deeply."},
      {"an id of 80 characters", Json::array({menu(Json::array({item(std::string(80, 'a'))}))}), nullptr},
      {"an id of 81", Json::array({menu(Json::array({item(std::string(81, 'a'))}))}),
       "A menu item has an id that isn't allowed."},
      {"dotted ids",
       Json::array({menu(Json::array({item("file.save"), check("window.preset.editing", false), item("a-b_C9")}))}),
       nullptr},
      {"an empty id", Json::array({menu(Json::array({item("")}))}), "A menu item has an id that isn't allowed."},
      {"a space", Json::array({menu(Json::array({item("file save")}))}), "A menu item has an id that isn't allowed."},
      {"a slash", Json::array({menu(Json::array({item("file/save")}))}), "A menu item has an id that isn't allowed."},
      {"a letter outside ASCII", Json::array({menu(Json::array({check("caf\xc3\xa9", true)}))}),
       "A menu item has an id that isn't allowed."},
      {"an id in a submenu", Json::array({menu(nested(2, Json::array({item("a:b")})))}),
       "A menu item has an id that isn't allowed."},
      {"one id in two menus",
       Json::array({menu(Json::array({item("file.save")})), menu(nested(1, Json::array({check("file.save", false)})))}),
       "Two menu items share the same id."},
      {"menus are read in order", bad_then_big, "A menu item has an id that isn't allowed."},
      {"a menu's count comes before its entries", big_with_bad_id, "One of the menus has too many items."},
  };
  // One program for every case: each starts from the same small bar, which a
  // refused description leaves exactly as it was.
  MenuHarness h;
  const Json before_each = Json::array({menu(Json::array({item("before.each")}), "Before")});
  // Success is answered with null, which is what a default Json holds.
  ASSERT_EQ(answer(h.call("menu_set", Json{{"menus", before_each}})), Json());
  const Json before = bar_of(h);
  // Makes sure the snapshot really holds the small bar. Were it empty, the comparisons after a
  // refusal would also pass with a bar that had never been built.
  ASSERT_EQ(before.size(), 1u);
  for (const auto& c : cases) {
    // Set again for each case because an accepted one replaces the bar; the next refusal would
    // otherwise be compared with the wrong starting point.
    ASSERT_EQ(answer(h.call("menu_set", Json{{"menus", before_each}})), Json()) << c.name;
    auto r = h.call("menu_set", Json{{"menus", c.menus}});
    if (c.refusal == nullptr) {
      EXPECT_EQ(answer(r), Json()) << c.name;
      // Only the number of menus is compared here, for instance 20, or 0 for the empty bar.
      // BuildsTheBarWithCutLabelsParsedKeysAndKnownStandardItems checks the contents.
      EXPECT_EQ(bar_of(h).size(), c.menus.size()) << c.name;
    } else {
      EXPECT_EQ(answer(r), invalid(c.refusal)) << c.name;
      EXPECT_EQ(bar_of(h), before) << c.name;  // nothing was built
    }
  }
}

TEST(MenuLimits, MalformedMenusAreArgumentErrorsAndChangeNothing) {
  struct Case {
    Json menus;
    // The part of the message after the fixed prefix that names the argument and the command.
    std::string why;
  };
  // Several entries lack more than one thing, and the message shows which is noticed first. The
  // entry with only an id is reported for its missing `type`, and the one of type radio for its
  // unknown variant although it has no other member. The last case passes an object where the list
  // of menus belongs.
  const std::vector<Case> cases = {
      {Json::array({Json{{"label", "File"}}}), "missing field `items`"},
      {Json::array({menu(Json::array({Json{{"type", "item"}, {"label", "Save"}, {"enabled", true}}}))}),
       "missing field `id`"},
      {Json::array({menu(Json::array({Json{{"type", "check"}, {"id", "a"}, {"label", "A"}, {"enabled", true}}}))}),
       "missing field `checked`"},
      {Json::array({menu(Json::array({Json{{"type", "predefined"}}}))}), "missing field `role`"},
      {Json::array({menu(Json::array({Json{{"type", "submenu"}, {"label", "More"}}}))}), "missing field `items`"},
      {Json::array({menu(Json::array({Json{{"id", "a"}}}))}), "missing field `type`"},
      {Json::array({menu(Json::array({Json{{"type", "radio"}}}))}),
       "unknown variant `radio`, expected one of `item`, `check`, `separator`, `predefined`, `submenu`"},
      {Json::array({menu(Json::array({Json{{"type", "item"}, {"id", "a"}, {"label", 5}, {"enabled", true}}}))}),
       "invalid type: integer `5`, expected a string"},
      {Json::array({menu(Json::array({with(item("a"), Json{{"accelerator", 1}})}))}),
       "invalid type: integer `1`, expected a string"},
      {Json{{"label", "File"}}, "invalid type: map, expected a sequence"},
  };
  MenuHarness h;
  ASSERT_EQ(answer(h.call("menu_set", Json{{"menus", Json::array({menu(Json::array({item("file.save")}))})}})), Json());
  const Json before = bar_of(h);
  for (const auto& c : cases) {
    auto r = h.call("menu_set", Json{{"menus", c.menus}});
    // Tells an unreadable argument from a refusal by rule, which would be an object with a code
    // and a message.
    EXPECT_EQ(r.kind, Reply::Kind::Text) << c.why;
    EXPECT_EQ(r.text, "invalid args `menus` for command `menu_set`: " + c.why);
  }
  // With no `menus` key at all the prefix stays the same, but the reason names the command and the
  // key instead of a field.
  auto missing = h.call("menu_set", Json::object());
  EXPECT_EQ(missing.text, "invalid args `menus` for command `menu_set`: command menu_set missing required key menus");
  // One comparison covers the whole loop and the call without the key, as the snapshot was taken
  // before them all.
  EXPECT_EQ(bar_of(h), before);
  // Extra members are ignored.
  Json extra = item("file.open");
  extra["tooltip"] = "Open";
  EXPECT_EQ(answer(h.call("menu_set", Json{{"menus", Json::array({menu(Json::array({extra}))})}})), Json());
}

TEST(MenuLimits, AHostileDepthIsRefusedWithoutExhaustingTheStack) {
  MenuHarness h;
  // Deeper than any bar, within what the JSON reader takes (deeper bodies are
  // refused before any command sees them). Made from text: building it from
  // values would copy it level by level.
  std::string text = R"({"menus":[{"label":"File","items":)";
  // Each pass opens an array and an object, so 100 submenus add 200 levels of JSON to the three
  // already open, and the empty list makes 204. The second loop closes them in the opposite order,
  // 100 times the object and then its array.
  for (int i = 0; i < 100; ++i) text += R"([{"type":"submenu","label":"More","items":)";
  text += "[]";
  for (int i = 0; i < 100; ++i) text += "}]";
  text += "}]}";
  auto body = parse_json(text);
  // Shows that the reader accepts this depth, so the refusal below comes from the command. It also
  // guards the dereference in the next statement.
  ASSERT_TRUE(body.has_value());
  auto r = h.call("menu_set", std::move(*body));
  // The same answer as for a submenu at depth 4: extra depth gets no message of its own.
  EXPECT_EQ(answer(r), invalid("The menus are nested too deeply."));
}

TEST(MenuSet, BuildsTheBarWithCutLabelsParsedKeysAndKnownStandardItems) {
  MenuHarness h;
  std::string long_label;
  // Labels are cut after 120 characters, not bytes. These 130 letters take 260 bytes and must come
  // out as 240; a cut at 120 bytes would leave only 60 letters.
  for (int i = 0; i < 130; ++i) long_label += "\xc3\xa9";  // é, two bytes each
  std::string cut;
  for (int i = 0; i < 120; ++i) cut += "\xc3\xa9";
  // Ten entries go in and seven come out. The roles services and fullscreen are dropped without an
  // error, and so is "Cut", because roles are matched by exact case. An accelerator is trimmed
  // before parsing; an empty, unknown or null one leaves the item in place without a key.
  Json file = Json::array({
      with(item("file.save", "Save"), Json{{"accelerator", "  CmdOrCtrl+Shift+S "}}),
      with(item("file.open", "Open"), Json{{"accelerator", ""}}),
      with(item("file.close", "Close"), Json{{"accelerator", "Nonsense+Q"}}),
      with(item("file.new", long_label), Json{{"accelerator", nullptr}}),
      separator(),
      Json{{"type", "predefined"}, {"role", "services"}},
      Json{{"type", "predefined"}, {"role", "fullscreen"}},
      Json{{"type", "predefined"}, {"role", "quit"}, {"label", "Exit"}},
      Json{{"type", "predefined"}, {"role", "cut"}},
      Json{{"type", "predefined"}, {"role", "Cut"}},
  });
  // The long label is used for this submenu and for the menu around it, so both places have to cut
  // it.
  Json view = Json::array({Json{{"type", "submenu"},
                                {"label", long_label},
                                {"items", Json::array({with(check("view.safe", true), Json{{"accelerator", "F5"}}),
                                                       Json{{"type", "check"},
                                                            {"id", "view.grid"},
                                                            {"label", "Grid"},
                                                            {"enabled", false},
                                                            {"checked", false},
                                                            {"accelerator", "Alt+Left"}}})}}});
  ASSERT_EQ(answer(h.call("menu_set", Json{{"menus", Json::array({menu(file), menu(view, long_label)})}})), Json());
  // The bar reports `accelerator` on every plain and check item, as null where there is none. Keys
  // appear in their parsed spelling, CmdOrCtrl as Ctrl. The cut item was sent without a label and
  // gets "Cut", while quit keeps the "Exit" it was given.
  const Json want = Json::array({
      Json{{"label", "File"},
           {"items",
            Json::array({
                Json{{"type", "item"},
                     {"id", "file.save"},
                     {"label", "Save"},
                     {"enabled", true},
                     {"accelerator", "Ctrl+Shift+S"}},
                Json{{"type", "item"},
                     {"id", "file.open"},
                     {"label", "Open"},
                     {"enabled", true},
                     {"accelerator", nullptr}},
                Json{{"type", "item"},
                     {"id", "file.close"},
                     {"label", "Close"},
                     {"enabled", true},
                     {"accelerator", nullptr}},
                Json{{"type", "item"}, {"id", "file.new"}, {"label", cut}, {"enabled", true}, {"accelerator", nullptr}},
                Json{{"type", "separator"}},
                Json{{"type", "predefined"}, {"role", "quit"}, {"label", "Exit"}},
                Json{{"type", "predefined"}, {"role", "cut"}, {"label", "Cut"}},
            })}},
      Json{{"label", cut},
           {"items", Json::array({Json{{"type", "submenu"},
                                       {"label", cut},
                                       {"items", Json::array({
                                                     Json{{"type", "check"},
                                                          {"id", "view.safe"},
                                                          {"label", "Check"},
                                                          {"enabled", true},
                                                          {"accelerator", "F5"},
                                                          {"checked", true}},
                                                     Json{{"type", "check"},
                                                          {"id", "view.grid"},
                                                          {"label", "Grid"},
                                                          {"enabled", false},
                                                          {"accelerator", "Alt+Left"},
                                                          {"checked", false}},
                                                 })}}})}},
  });
  EXPECT_EQ(bar_of(h), want);
  // Only plain and check items enter the table.
  auto& state = *h.states.get<MenuState>();
  std::vector<std::string> ids;
  for (const auto& [id, entry] : state.items) ids.push_back(id + (entry.check ? ":check" : ":item"));
  // Sorted so that the comparison doesn't depend on the order in which the table is walked. The
  // two view ids sit inside a submenu, yet they stand in the same flat table as the others.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"file.close:item", "file.new:item", "file.open:item", "file.save:item",
                                           "view.grid:check", "view.safe:check"}));
}

TEST(MenuSet, AFailedSetKeepsTheBarAndTheTable) {
  MenuHarness h;
  ASSERT_EQ(
      answer(h.call("menu_set", Json{{"menus", Json::array({menu(Json::array({check("tl.snapping", false)}))})}})),
      Json());
  const Json before = bar_of(h);
  EXPECT_EQ(answer(h.call("menu_set", Json{{"menus", Json::array({menu(Json::array({item("x y")}))})}})),
            invalid("A menu item has an id that isn't allowed."));
  EXPECT_EQ(bar_of(h), before);
  // A null answer alone proves nothing here, since menu_update also answers null for ids it
  // doesn't know. The check mark read from the bar afterwards shows that the old table still leads
  // to the old item.
  EXPECT_EQ(
      answer(h.call("menu_update", Json{{"items", Json::array({Json{{"id", "tl.snapping"}, {"checked", true}}})}})),
      Json());
  EXPECT_EQ(bar_of(h)[0]["items"][0]["checked"], true);
  // A later bar replaces both: the old id is gone.
  ASSERT_EQ(answer(h.call("menu_set", Json{{"menus", Json::array({menu(Json::array({item("file.save")}))})}})), Json());
  EXPECT_EQ(h.states.get<MenuState>()->items.count("tl.snapping"), 0u);
}

TEST(MenuUpdate, ChangesOnlyWhatItNamesOfItemsItKnows) {
  MenuHarness h;
  // Before any bar there is nothing to change, and that is no error.
  EXPECT_EQ(
      answer(h.call("menu_update", Json{{"items", Json::array({Json{{"id", "file.save"}, {"enabled", false}}})}})),
      Json());
  ASSERT_EQ(
      answer(h.call(
          "menu_set",
          Json{{"menus", Json::array({menu(Json::array({item("file.save", "Save"), check("tl.snapping", false)}))})}})),
      Json());
  const std::string long_label(130, 'x');
  // Three things are passed over without an error: a check mark for a plain item, a null label,
  // which counts as not given, and an id that isn't in the table.
  auto r =
      h.call("menu_update",
             Json{{"items", Json::array({
                                Json{{"id", "file.save"}, {"enabled", false}, {"checked", true}, {"label", nullptr}},
                                Json{{"id", "tl.snapping"}, {"checked", true}, {"label", long_label}},
                                Json{{"id", "not.there"}, {"enabled", false}},
                            })}});
  EXPECT_EQ(answer(r), Json());
  const Json items = bar_of(h)[0]["items"];
  // The plain item has no check mark to set, and keeps its label.
  EXPECT_EQ(
      items[0],
      (Json{{"type", "item"}, {"id", "file.save"}, {"label", "Save"}, {"enabled", false}, {"accelerator", nullptr}}));
  // The label is cut to 120 characters just as in menu_set. `enabled` wasn't named in the change,
  // so it stays true.
  EXPECT_EQ(items[1], (Json{{"type", "check"},
                            {"id", "tl.snapping"},
                            {"label", std::string(120, 'x')},
                            {"enabled", true},
                            {"accelerator", nullptr},
                            {"checked", true}}));

  auto bad = h.call("menu_update", Json{{"items", Json::array({Json{{"enabled", true}}})}});
  EXPECT_EQ(bad.text, "invalid args `items` for command `menu_update`: missing field `id`");
  bad = h.call("menu_update", Json{{"items", Json::array({Json{{"id", "tl.snapping"}, {"checked", "yes"}}})}});
  EXPECT_EQ(bad.text,
            "invalid args `items` for command `menu_update`: invalid type: string \"yes\", expected a boolean");
  // Neither unreadable update touched the items; the second one named an existing id, so only its
  // wrong type kept it from taking effect.
  EXPECT_EQ(bar_of(h)[0]["items"], items);
}

TEST(MenuEvent, AClickOnAnItemOfTheTableReachesThePage) {
  MenuHarness h;
  ASSERT_EQ(answer(h.call(
                "menu_set",
                Json{{"menus", Json::array({menu(Json::array({item("file.save"), check("tl.snapping", true)}))})}})),
            Json());
  // The tests call this callback themselves in place of a real click, so it has to be set before
  // the next lines.
  ASSERT_TRUE(h.shell.on_menu_item);
  h.shell.on_menu_item("file.save");
  h.shell.on_menu_item("tl.snapping");
  h.shell.on_menu_item("file.gone");
  // The event carries the bare id. "file.gone" is in no menu and is dropped. `taken` leaves its
  // record in place, which is why the count after the next bar is still 2 and not 0.
  EXPECT_EQ(h.shell.taken("menu"), (std::vector<Json>{"file.save", "tl.snapping"}));
  // Clicks of a bar that has just been replaced send nothing.
  ASSERT_EQ(answer(h.call("menu_set", Json{{"menus", Json::array()}})), Json());
  h.shell.on_menu_item("file.save");
  EXPECT_EQ(h.shell.taken("menu").size(), 2u);
}

TEST(MenuEvent, WhileTheTableIsHeldCommandsAreBusyAndClicksSendNothing) {
  MenuHarness h;
  ASSERT_EQ(answer(h.call("menu_set", Json{{"menus", Json::array({menu(Json::array({item("file.save")}))})}})), Json());
  auto& state = *h.states.get<MenuState>();
  {
    // As from within a change that the toolkit answered with a signal.
    std::lock_guard held(state.m);
    EXPECT_EQ(
        answer(h.call("menu_update", Json{{"items", Json::array({Json{{"id", "file.save"}, {"enabled", false}}})}})),
        invalid("The menu is busy."));
    EXPECT_EQ(answer(h.call("menu_set", Json{{"menus", Json::array()}})), invalid("The menu is busy."));
    h.shell.on_menu_item("file.save");
  }
  // Read after the lock is gone: the click was dropped, not kept for later.
  EXPECT_TRUE(h.shell.taken("menu").empty());
  EXPECT_EQ(bar_of(h)[0]["items"][0]["enabled"], true);
}

TEST(Accelerators, TheShellsKeyNames) {
  // Left the text as written, right the spelling it is stored in, or null if it is refused. Case
  // doesn't matter, modifiers get a fixed order (Shift+Alt becomes Alt+Shift), and "=" becomes
  // Equal. Exactly one key must come last, so "Shift+" and "Ctrl+S+Q" are refused. F5 and Space
  // show that a key needs no modifier; F0 and F25 are no keys.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"CmdOrCtrl+Shift+S", "Ctrl+Shift+S"},
      {"CmdOrCtrl+Comma", "Ctrl+Comma"},
      {"CmdOrCtrl+Equal", "Ctrl+Equal"},
      {"cmdorctrl+shift+z", "Ctrl+Shift+Z"},
      {"Shift+Alt+Left", "Alt+Shift+Left"},
      {"F5", "F5"},
      {"Alt+F12", "Alt+F12"},
      {"Control+7", "Ctrl+7"},
      {"CmdOrCtrl+BracketLeft", "Ctrl+BracketLeft"},
      {"CmdOrCtrl+Quote", "Ctrl+Quote"},
      {"Ctrl+=", "Ctrl+Equal"},
      {"Space", "Space"},
      {"Nonsense+Q", nullptr},
      {"CmdOrCtrl+Nonsense", nullptr},
      {"CmdOrCtrl+", nullptr},
      {"+", nullptr},
      {"CmdOrCtrl++", nullptr},
      {"F25", nullptr},
      {"F0", nullptr},
      {"Shift+", nullptr},
      {"Ctrl+S+Q", nullptr},
  };
  for (const auto& [text, want] : cases) {
    auto acc = parse_accelerator(text);
    if (want == nullptr) {
      EXPECT_FALSE(acc.has_value()) << text;
    } else {
      // Stops before an empty result is dereferenced. This also ends the test, so later pairs
      // aren't tried after such a failure.
      ASSERT_TRUE(acc.has_value()) << text;
      EXPECT_EQ(acc->text(), want) << text;
    }
  }
}

namespace {

// The harness plus the host's HTTP face, with the main loop on a thread of its own.
struct MenuHost : MenuHarness {
  // The harness is the base class and is built first, so the runtime, shell and dispatcher handed
  // to the host already exist.
  MenuHost() : host(runtime.io(), shell, dispatcher, "secret-token") {
    // A false result means that listening succeeded. Port 0 lets the system pick a free port,
    // which the requests below get from host.port().
    EXPECT_FALSE(host.listen(0));
    main_thread = std::thread([this] {
      // Without the guard, run() would return as soon as the loop had nothing to do, and work
      // posted later would find no thread to run it.
      auto guard = boost::asio::make_work_guard(main_loop);
      main_loop.run();
    });
  }
  ~MenuHost() {
    // The order matters: stop() makes run() return in spite of its guard, and only then can join()
    // finish. Both must happen before the members are destroyed, as destroying a thread that is
    // still joinable ends the program.
    main_loop.stop();
    main_thread.join();
  }
  fennlow::test::HttpReply post(const std::string& target, const Json& body) {
    return http_request(host.port(), "POST", target,
                        {{"Authorization", "Bearer secret-token"}, {"Content-Type", "application/json"}}, body.dump());
  }
  Json get(const std::string& target) {
    auto r = http_request(host.port(), "GET", target, {{"Authorization", "Bearer secret-token"}});
    // A body that isn't JSON becomes null instead of an empty optional.
    return parse_json(r.body).value_or(Json());
  }
  HeadlessHost host;
  std::thread main_thread;
};

}  // namespace

TEST(MenuHost, TestsReadTheBarAndClickItsItems) {
  MenuHost h;
  Json edit = Json::array({with(item("edit.undo", "Undo"), Json{{"accelerator", "CmdOrCtrl+Z"}}),
                           Json{{"type", "item"}, {"id", "edit.redo"}, {"label", "Redo"}, {"enabled", false}},
                           Json{{"type", "predefined"}, {"role", "cut"}}, check("tl.snapping", false)});
  auto set = h.post("/ipc/menu_set", Json{{"menus", Json::array({menu(edit, "Edit")})}});
  // Over HTTP the outcome is in a header, and the body holds the same null that `answer` gives in
  // the other tests.
  EXPECT_EQ(set.headers["x-fennlow-ipc"], "ok");
  EXPECT_EQ(set.body, "null");
  auto update =
      h.post("/ipc/menu_update", Json{{"items", Json::array({Json{{"id", "tl.snapping"}, {"checked", true}}})}});
  EXPECT_EQ(update.body, "null");
  const Json bar = h.get("/test/menu");
  EXPECT_EQ(bar["menus"][0]["label"], "Edit");
  EXPECT_EQ(bar["menus"][0]["items"][0]["accelerator"], "Ctrl+Z");
  // Index 3 because all four entries were kept, the cut item included.
  EXPECT_EQ(bar["menus"][0]["items"][3]["checked"], true);

  EXPECT_EQ(parse_json(h.post("/test/menu-click", Json{{"id", "edit.undo"}}).body), (Json{{"clicked", true}}));
  // Waits instead of calling `taken`, since the main loop runs on its own thread here.
  EXPECT_EQ(h.shell.wait_for("menu", 1), std::vector<Json>{"edit.undo"});
  // A disabled item cannot be clicked; a standard item does its own work and the page hears nothing.
  EXPECT_EQ(parse_json(h.post("/test/menu-click", Json{{"id", "edit.redo"}}).body), (Json{{"clicked", false}}));
  EXPECT_EQ(parse_json(h.post("/test/menu-click", Json{{"role", "cut"}}).body), (Json{{"clicked", true}}));
  // The role has to be in the bar: only cut was added, so a click on copy finds nothing and isn't
  // listed as performed either.
  EXPECT_EQ(parse_json(h.post("/test/menu-click", Json{{"role", "copy"}}).body), (Json{{"clicked", false}}));
  EXPECT_EQ(h.get("/test/menu")["performed"], Json::array({"cut"}));
  // A check item's click is only reported; its mark follows menu_update.
  h.post("/test/menu-click", Json{{"id", "tl.snapping"}});
  // Exactly these two events: neither the disabled item nor the cut item has sent one in between.
  EXPECT_EQ(h.shell.wait_for("menu", 2), (std::vector<Json>{"edit.undo", "tl.snapping"}));
  EXPECT_EQ(h.get("/test/menu")["menus"][0]["items"][3]["checked"], true);
  // Sent without the authorization header that `get` adds, so the bar is not handed out.
  EXPECT_EQ(http_request(h.host.port(), "GET", "/test/menu").status, 401);
}

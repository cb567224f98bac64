#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/input_order.h"

using namespace fennlow;

namespace {

// The page's side as the window sees it: what was handed on, in order, and the marks sent.
struct Page {
  std::vector<std::string> got;
  int marks = 0;
  int64_t now = 1000;
  InputOrder<std::string> order{{[this](std::string& e) { got.push_back(e); }, [this] { ++marks; }}};

  void key(std::string name) { order.arrive(InputKind::Key, std::move(name), keep, now); }
  void move(std::string name) { order.arrive(InputKind::Pointer, std::move(name), keep, now); }
  void button(std::string name, bool down, double x = 10, double y = 20) {
    order.arrive(InputKind::Button, std::move(name), keep, now, ButtonStep{down, x, y});
  }
  void told(bool down, double x = 10, double y = 20) { order.button_back(ButtonStep{down, x, y}, now); }

  static std::string keep(std::string e) { return e; }
};

using Names = std::vector<std::string>;

}  // namespace

// A click after typing waits until the page is through with the keys: they reach the field they
// were typed into before the click can move the focus.
TEST(InputOrder, AClickAfterKeysWaitsForTheMarkAndWhatFollowsKeepsItsPlace) {
  Page page;
  for (const char* key : {"S", "i", "g"}) page.key(key);
  page.button("press", true);
  page.move("move");
  page.button("release", false);
  EXPECT_EQ(page.got, (Names{"S", "i", "g"}));
  EXPECT_EQ(page.marks, 1);
  EXPECT_TRUE(page.order.holding());

  page.order.mark_back(page.now);
  EXPECT_EQ(page.got, (Names{"S", "i", "g", "press", "move", "release"}));
  EXPECT_FALSE(page.order.holding());
  EXPECT_FALSE(page.order.mark_out());
}

// Keys typed after a click wait until the page has taken it: they reach the field it focused.
TEST(InputOrder, KeysAfterAClickWaitUntilThePageTellsOfIt) {
  Page page;
  page.button("press", true);
  page.button("release", false);
  page.key("a");
  page.move("move");
  page.key("b");
  EXPECT_EQ(page.got, (Names{"press", "release"}));
  EXPECT_EQ(page.order.keys_wait_until(), page.now + kButtonForgetMs);
  // The press alone settles nothing the release could still change; a button elsewhere neither.
  page.told(true);
  page.told(false, 300, 20);
  EXPECT_EQ(page.got, (Names{"press", "release"}));
  page.told(false);
  EXPECT_EQ(page.got, (Names{"press", "release", "a", "move", "b"}));
  EXPECT_EQ(page.marks, 0);
  // A click after those keys waits for the mark again, and keys after it for the page.
  page.button("press 2", true, 50, 60);
  page.key("c");
  EXPECT_EQ(page.marks, 1);
  page.order.mark_back(page.now);
  EXPECT_EQ(page.got.back(), "press 2");
  page.told(true, 50, 60);
  EXPECT_EQ(page.got.back(), "c");
}

// A button the page never tells of (a scroll bar's) is settled by a later one it tells of, or
// forgotten after a while: keys never wait for good.
TEST(InputOrder, AButtonThePageNeverTellsOfHoldsKeysOnlySoLong) {
  Page page;
  page.button("scroll bar press", true, 500, 5);
  page.button("scroll bar release", false, 500, 300);
  page.button("press", true);
  page.key("a");
  page.told(true);
  EXPECT_EQ(page.got.back(), "a");
  page.order.mark_back(page.now);

  page.button("scroll bar press", true, 500, 5);
  page.key("b");
  EXPECT_EQ(page.got.back(), "scroll bar press");
  page.now += kButtonForgetMs;
  page.order.forget_buttons_by(page.now);
  EXPECT_EQ(page.got.back(), "b");
  page.order.mark_back(page.now);
  // Long after, keys go at once.
  page.button("scroll bar press", true, 500, 5);
  page.now += kButtonForgetMs;
  page.key("c");
  EXPECT_EQ(page.got.back(), "c");
  EXPECT_EQ(page.order.keys_wait_until(), -1);
}

// Without the other kind on its way, nothing waits.
TEST(InputOrder, NothingWaitsWithoutTheOtherKindOnItsWay) {
  Page page;
  page.move("move");
  page.key("a");
  page.move("move");
  page.key("b");
  EXPECT_EQ(page.got, (Names{"move", "a", "move", "b"}));
  // A mark that comes back meanwhile (the close's) only says the keys are through.
  page.order.mark_back(page.now);
  page.button("press", true);
  page.told(true);
  page.button("release", false);
  page.told(false);
  page.key("c");
  EXPECT_EQ(page.got, (Names{"move", "a", "move", "b", "press", "release", "c"}));
  EXPECT_EQ(page.marks, 0);
}

// A page that never hands the mark back holds nothing for good: what waits goes on in order.
TEST(InputOrder, GivingUpHandsOnEverythingInOrder) {
  Page page;
  page.key("x");
  page.button("press", true);
  page.key("y");
  page.button("release", false);
  page.order.give_up(page.now);
  EXPECT_EQ(page.got, (Names{"x", "press", "y", "release"}));
  EXPECT_FALSE(page.order.holding());
  EXPECT_FALSE(page.order.mark_out());
  // The mark of that wait, late, changes nothing; nor does the page telling of those buttons.
  page.order.mark_back(page.now);
  page.told(false);
  page.key("z");
  page.button("press", true);
  EXPECT_EQ(page.marks, 2);
  EXPECT_EQ(page.got.back(), "z");
}

TEST(InputOrder, DroppingGivesBackWhatWaits) {
  Page page;
  page.key("x");
  page.button("press", true);
  page.move("move");
  EXPECT_EQ(page.order.drop(), (std::deque<std::string>{"press", "move"}));
  EXPECT_FALSE(page.order.holding());
}

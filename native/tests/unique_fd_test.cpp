/*
 * Checks, by asking the system about raw descriptor numbers, that a UniqueFd closes its descriptor
 * when destroyed or overwritten, and leaves it open after a move or a release.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "base/unique_fd.h"

using namespace fennlow;

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(UniqueFd, ClosesOnceWhateverWayItsOwnerEnds) {
  int raw = -1;
  {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    raw = fd.get();
    UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int released = kept.release();
  kept.reset();
  EXPECT_TRUE(is_open(released));
  ::close(released);

  UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int replaced = first.get();
  // The new descriptor is opened before the old one is closed, so the two numbers must differ.
  first = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_NE(first.get(), replaced);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_TRUE(is_open(first.get()));
}

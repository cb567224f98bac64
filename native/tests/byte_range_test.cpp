/*
 * Checks how a Range header is decided for a file of 1000 bytes: the whole file, one partial
 * range, or a range that can't be satisfied. One table drives the loop, and an empty file is tried
 * apart.
 */
#include <gtest/gtest.h>

#include "shell/byte_range.h"

using namespace fennlow;

TEST(ByteRange, Decisions) {
  struct Case {
    std::optional<std::string_view> header;
    RangeKind kind;
    // Both ends are inclusive, so 0-0 is one byte. They are compared for Partial rows only.
    uint64_t first, last;
  };
  const Case cases[] = {
      {std::nullopt, RangeKind::Whole, 0, 0},
      {"bytes=0-", RangeKind::Partial, 0, 999},
      {"bytes=0-0", RangeKind::Partial, 0, 0},
      {"bytes=100-199", RangeKind::Partial, 100, 199},
      {"bytes=900-5000", RangeKind::Partial, 900, 999},  // cut at the end of the file
      {"bytes=-100", RangeKind::Partial, 900, 999},
      {"bytes=-5000", RangeKind::Partial, 0, 999},
      {"bytes=1000-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=5-2", RangeKind::Whole, 0, 0},       // malformed: the whole file
      {"bytes=0-1,5-6", RangeKind::Whole, 0, 0},   // several ranges are not offered
      {"items=0-5", RangeKind::Whole, 0, 0},
      {"bytes=x-5", RangeKind::Whole, 0, 0},
      {"bytes=1-x", RangeKind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    const auto d = decide_byte_range(c.header, 1000);
    EXPECT_EQ(d.kind, c.kind) << (c.header ? *c.header : "none");
    if (c.kind == RangeKind::Partial) {
      EXPECT_EQ(d.range.first, c.first) << *c.header;
      EXPECT_EQ(d.range.last, c.last) << *c.header;
    }
  }
  // An empty file has no byte 0, so even an open range from the start can't be satisfied.
  EXPECT_EQ(decide_byte_range("bytes=0-", 0).kind, RangeKind::Unsatisfiable);
}

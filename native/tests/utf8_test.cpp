#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/json_scan.h"
#include "base/text.h"
#include "base/utf8.h"

using namespace fennlow;

namespace {

struct Case {
  const char* name;
  std::string bytes;
  char32_t code_point;  // when well-formed
  size_t length;        // 0 when not well-formed
};

const Case kCases[] = {
    {"ascii", "A", U'A', 1},
    {"two bytes", "\xC3\xA9", U'\u00E9', 2},
    {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3},
    {"four bytes", "\xF0\x9F\x8E\xAC", U'\U0001F3AC', 4},
    {"highest code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
    {"overlong two bytes", "\xC0\x80", 0, 0},
    {"overlong three bytes", "\xE0\x80\x80", 0, 0},
    {"surrogate", "\xED\xA0\x80", 0, 0},
    {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
    {"cut short", "\xE2\x82", 0, 0},
    {"lone continuation", "\x80", 0, 0},
    {"bad continuation", "\xE2\x28\xA1", 0, 0},
};

}  // namespace

// One decoder serves the text rules, the JSON helpers and the project scanner:
// all of them agree on every case.
TEST(Utf8, EveryReaderAgreesWithTheOneDecoder) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [cp, n] = utf8_decode(c.bytes, 0);
    EXPECT_EQ(n, c.length);
    if (c.length != 0) EXPECT_EQ(cp, c.code_point);

    const bool whole = c.length == c.bytes.size();
    EXPECT_EQ(is_valid_utf8(c.bytes), whole);
    const auto [text_cp, text_n] = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(text_cp, c.length != 0 ? c.code_point : U'\uFFFD');
    EXPECT_EQ(text_n, c.length != 0 ? c.length : 1u);
    EXPECT_EQ(lossy_utf8(c.bytes) == c.bytes, whole);
    EXPECT_EQ(scan_json("\"" + c.bytes + "\"").has_value(), whole);
  }
}

// A name set into a sentence is isolated, and the isolation ends where the name does whatever
// direction marks or isolates the name holds itself.
TEST(IsolateName, ANameReordersOnlyItself) {
  const std::string fsi = "\u2068", pdi = "\u2069", rlo = "\u202E", lri = "\u2066";
  struct Case {
    std::string name;
    std::string isolated;
  };
  const Case cases[] = {
      {"Holiday.mp4", fsi + "Holiday.mp4" + pdi},
      {rlo + "gnp.exe.mp4", fsi + rlo + "gnp.exe.mp4" + pdi},
      {"", fsi + pdi},
      // A pop the name does not open would end the isolation early: it is left out.
      {"a" + pdi + rlo + "b", fsi + "a" + rlo + "b" + pdi},
      // An isolate the name leaves open is closed with it.
      {lri + "a", fsi + lri + "a" + pdi + pdi},
      {lri + "a" + pdi + pdi, fsi + lri + "a" + pdi + pdi},
      // Bytes that are not UTF-8 pass unchanged.
      {std::string("a\xFF") + "b", fsi + std::string("a\xFF") + "b" + pdi},
  };
  for (const auto& c : cases) EXPECT_EQ(isolate_name(c.name), c.isolated) << c.name;
}

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"

using namespace fennlow;

TEST(Base64, PlainAlphabetWithPadding) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      // The two letters where the alphabets differ.
      {"\xfb\xff", "+/8="},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    // The same bytes as base64url reads them back.
    std::string url = c.text;
    while (!url.empty() && url.back() == '=') url.pop_back();
    for (char& ch : url) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    EXPECT_EQ(base64url_decode(url), c.bytes) << c.text;
  }
}

/*
 * Holds scan_json to the verdict of parse_json, first on a fixed table of texts, then on thousands
 * of randomly damaged copies of one document. parser_accepts turns the parser's result into the
 * yes or no that both comparisons use, so those tests show agreement and don't say which side is
 * right. The later tests look at what a scan returns, the top-level members with their raw text,
 * and at the nesting depth where the readers stop.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/json.h"
#include "base/json_depth.h"
#include "base/json_scan.h"

using namespace fennlow;

namespace {

// The scanner must agree with a full parser on what is JSON.
bool parser_accepts(std::string_view text) {
  // The full parser skips a leading byte-order mark; strict JSON does not.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  return parse_json(text).has_value();
}

}  // namespace

TEST(JsonScan, AgreesWithTheParserOnATableOfTexts) {
  // The last entry passes its length of 5 because a plain C string would end at the NUL byte
  // inside the quotes. The "refused" heading is only a label: the loop below compares two verdicts
  // and never checks the label.
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      "0",
      "-0",
      "1.5",
      "-1.5e+10",
      "1E5",
      "\"x\"",
      "true",
      "false",
      "null",
      " \t\r\n{} \n",
      "{\"a\":1,\"b\":[1,2,{\"c\":null}],\"d\":\"\\u00e9\\n\\\"\"}",
      "[[[[[]]]]]",
      "{\"a\":{}}",
      "{\"a\":[]}",
      "\"\\ud83d\\ude00\"",
      "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      "\"\\/\\b\\f\\r\\t\"",
      "\"0123456789abcdefghijklmnopqrstuvwxyz\"",
      // refused
      "",
      " ",
      "{",
      "}",
      "[",
      "[1,]",
      "{\"a\":1,}",
      "{,}",
      "[,1]",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "0x10",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1}x",
      "{} {}",
      "\"abc",
      "\"a\nb\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xE2\x82\"",
      "\xEF\xBB\xBF{}",
      "tru",
      "nul",
      "[1 2]",
      "{\"a\":1 \"b\":2}",
      "'a'",
      "[\"a\"]]",
      "\"\x7F\"",
      std::string("\"a\0b\"", 5),
  };
  for (const auto& t : texts) EXPECT_EQ(scan_json(t).has_value(), parser_accepts(t)) << t;
}

TEST(JsonScan, AgreesWithTheParserOnDamagedDocuments) {
  const std::string doc =
      R"({"id":"project_0123456789ab","version":2,"name":"Trip \u00e9t\u00e9 ☀","tracks":[{"clips":[{"start":0.5,)"
      R"("text":"a\"b\\c","on":true,"off":false,"none":null,"list":[1,-2,3e4]}]}],"assets":[]})";
  // The undamaged text has to pass first, or the damage below would start from something already
  // refused and prove little.
  ASSERT_TRUE(scan_json(doc).has_value());
  // The fixed seed repeats the same edits on each run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  // Mostly characters that JSON gives a meaning, plus lone bytes such as 0x80 and 0xFF that break
  // UTF-8 when they land alone.
  const std::string alphabet = "{}[]\",:\\0123456789-+.eEtrufalsn \x80\xC3\xA9\xFF";
  for (int round = 0; round < 4000; ++round) {
    std::string t = doc;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // One to three edits can't empty the document, so the remainder is never taken by zero.
      const size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: t.erase(at, 1); break;
        default: t.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    ASSERT_EQ(scan_json(t).has_value(), parser_accepts(t)) << t;
  }
}

TEST(JsonScan, ListsTopLevelMembersWithTheirExactText) {
  auto members = scan_json(R"( {"a" : 1 , "b\u0063":{"x":[1,2]},"s":"t\"u", "a":[ ]} )");
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[0].key, "a");
  EXPECT_EQ((*members)[0].value, "1");
  EXPECT_EQ((*members)[1].key, "bc");
  EXPECT_EQ((*members)[1].value, R"({"x":[1,2]})");
  EXPECT_EQ((*members)[2].value, R"("t\"u")");
  EXPECT_EQ((*members)[3].value, "[ ]");
  // An array is valid JSON without top-level members, so the list is empty and the "a" inside it
  // isn't reported.
  EXPECT_TRUE(scan_json("[1,{\"a\":2}]")->empty());
}

TEST(JsonScan, DeepNestingNeedsNoStack) {
  // Within the depth limit every level reads; a million levels are refused, without a crash.
  EXPECT_TRUE(scan_json(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')).has_value());
  // One closing bracket short, so reaching the limit doesn't excuse an unclosed array.
  EXPECT_FALSE(scan_json(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth - 1, ']')).has_value());
  const size_t depth = 1'000'000;
  EXPECT_FALSE(scan_json(std::string(depth, '[') + std::string(depth, ']')).has_value());
}

// One depth limit for every reader: a value nested a few hundred levels deep
// reads, one nested deeper is no JSON (copying it would recurse once per level).
TEST(JsonDepth, EveryReaderStopsAtTheSameDepth) {
  // Depth 2 gives [[]] for brackets and {"a":{"a":0}} for braces. The innermost object needs the 0
  // because a key must have a value, while an array may be empty.
  const auto nested = [](size_t depth, char open, char close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open == '[' ? "[" : "{\"a\":";
    text += open == '[' ? "" : "0";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    size_t depth;
    bool reads;
  };
  // The limit itself still reads and one level more doesn't, which pins the boundary as inclusive.
  for (const Case c : {Case{1, true}, Case{kMaxJsonDepth, true}, Case{kMaxJsonDepth + 1, false}, Case{200000, false}}) {
    for (const auto& text : {nested(c.depth, '[', ']'), nested(c.depth, '{', '}')}) {
      EXPECT_EQ(parse_json(text).has_value(), c.reads) << c.depth;
      EXPECT_EQ(parse_json_strict(text).has_value(), c.reads) << c.depth;
      EXPECT_EQ(scan_json(text).has_value(), c.reads) << c.depth;
      if (auto v = parse_json(text)) {
        const Json copy = *v;  // copies and writes recurse per level
        // The built text has no spaces, so a compact dump must give back the same bytes.
        EXPECT_EQ(dump_json(copy), text);
      }
    }
  }
  // Brackets inside strings are text, not nesting.
  const std::string quoted = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
  // The escaped quote sits between the two runs of brackets: a reader that took it for the end of
  // the string would count the braces after it as nesting.
  EXPECT_TRUE(parse_json(quoted).has_value());
  EXPECT_TRUE(scan_json(quoted).has_value());
}

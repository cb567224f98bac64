// What an output holds against what its job asked: each picture and sound it
// keeps is measured by itself, from its own first packet to its last.
#include "core/output_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace fennlow {
namespace {

using Span = std::optional<std::pair<double, double>>;

// Builds what a probe of the output would report: a picture stream at 25 frames a second, a sound
// stream, or neither. An absent span adds no stream.
OutputHolding holding(const Span& picture, const Span& sound) {
  OutputHolding held;
  if (picture) {
    // Adding 0.5 rounds to the nearest frame, so 3.92 s gives 98 even if the product falls just
    // under it. The max keeps at least one frame for a very short span.
    const auto frames = static_cast<uint64_t>((picture->second - picture->first) * 25 + 0.5);
    held.streams.push_back({0, true, std::max<uint64_t>(frames, 1), picture->first, picture->second, 25});
  }
  if (sound) held.streams.push_back({1, false, 100, sound->first, sound->second, 0});
  return held;
}

TEST(OutputCheck, EachKeptStreamLastsWhatWasAskedOfIt) {
  const std::string kNotKept = ", so Fennlow didn't keep it.";
  const std::optional<double> none;
  const Span absent;
  // Lengths are last minus first, so a picture from 1 to 5 satisfies 4 s. Being 0.08 s short, two
  // frames at 25 a second, is accepted; a whole second is not. An absent picture is an error only
  // when one was asked for, while absent sound beside a whole picture is none. Messages round to
  // one decimal, 2.32 to 2.3.
  const struct {
    const char* name;
    Span picture, sound;
    bool picture_asked;
    std::optional<double> picture_seconds, sound_seconds;
    std::string error;  // empty: what was asked
  } cases[] = {
      {"both whole, ending apart", {{0, 4}}, {{0, 6}}, true, 4, 6, ""},
      {"the picture short", {{0, 3}}, {{0, 6}}, true, 4, 6, "The converted file holds 3 s of the 4 s asked for"},
      {"the sound short", {{0, 10}}, {{0, 2.32}}, true, 10, 10, "The converted file holds 2.3 s of the 10 s asked for"},
      {"two frames short", {{0, 3.92}}, {{0, 6}}, true, 4, 6, ""},
      {"from its own start", {{1, 5}}, {{0, 6}}, true, 4, 6, ""},
      {"the sound alone, the picture longer", absent, {{0, 4}}, false, 6, 4, ""},
      {"a cover it was not asked to keep", {{0, 0.04}}, {{0, 5}}, false, 5, 5, ""},
      {"no sound kept", {{0, 4}}, absent, true, 4, 6, ""},
      {"nothing asked of its length", {{0, 1}}, {{0, 1}}, true, none, none, ""},
      {"no picture", absent, {{0, 5}}, true, 5, 5, "The converted file holds no picture"},
      {"nothing", absent, absent, true, 5, 5, "The converted file holds no picture or sound"},
  };
  for (const auto& c : cases) {
    OutputAsk ask;
    ask.picture = c.picture_asked;
    ask.picture_seconds = c.picture_seconds;
    ask.sound_seconds = c.sound_seconds;
    ask.frame_rate = 25;
    const auto missing = output_shortfall(holding(c.picture, c.sound), ask);
    // No value means nothing is missing, which compares here as empty text. The closing words are
    // added only to the cases that expect an error.
    EXPECT_EQ(missing.value_or(""), c.error.empty() ? "" : c.error + kNotKept) << c.name;
  }
}

}  // namespace
}  // namespace fennlow

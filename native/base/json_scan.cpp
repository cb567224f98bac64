/*
 * Walks a JSON text once with a single index, checks its grammar and notes where the value of each
 * top-level member begins and ends. run() jumps between its labels and calls small readers that
 * move p_ past what they accept; a reader that fails ends the whole scan. Open containers are kept
 * in a string instead of recursive calls, so nesting uses no call stack. The member values are
 * views into the input, which must outlive them, while the keys are copies.
 */
#include "base/json_scan.h"

#include <cstdint>
#include <cstring>

#include "base/json.h"
#include "base/json_depth.h"
#include "base/utf8.h"

namespace fennlow {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Non-zero when one of the eight bytes of `w` needs a closer look inside a
// string: a quote, a backslash, a control character or a non-ASCII byte.
inline uint64_t special_bytes(uint64_t w) {
  // A zero byte borrows when one is subtracted and so gets its high bit set. The borrow can also
  // flag a neighbouring byte, but not without a real hit, so a result of zero is exact.
  const auto zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // The XOR turns a wanted character into a zero byte. For control characters 0x1F - 0x20 sets the
  // high bit, while "A" (0x41) gives 0x21 and does not.
  return zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs) |
         (w & kHighs);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text), p_(0) {}

  // A state machine over three places in the grammar: before a value, before
  // a member of an object, and after a value.
  std::optional<std::vector<JsonMember>> run() {
    std::vector<JsonMember> members;
    // Declared ahead of the labels, like the other locals, because a goto may not jump forward
    // past an initialisation.
    std::string stack;  // '{' or '[' per open container
    size_t value_start = 0;
    bool has_escape = false;
    size_t key_start = 0;

  value:
    skip_space();
    if (p_ >= s_.size()) return std::nullopt;
    // Depth one inside an object means a member's value starts here; deeper values leave the mark
    // alone.
    if (stack.size() == 1 && stack[0] == '{') value_start = p_;
    switch (s_[p_]) {
      case '{':
        // An empty one counts as a level too, as for every reader.
        if (stack.size() >= kMaxJsonDepth) return std::nullopt;
        ++p_;
        skip_space();
        if (p_ < s_.size() && s_[p_] == '}') {
          ++p_;
          // An empty container is never pushed, so the stack is as it was before the value, just
          // as after a number.
          goto after_value;
        }
        stack.push_back('{');
        goto member;
      case '[':
        if (stack.size() >= kMaxJsonDepth) return std::nullopt;
        ++p_;
        skip_space();
        if (p_ < s_.size() && s_[p_] == ']') {
          ++p_;
          goto after_value;
        }
        stack.push_back('[');
        goto value;
      case '"':
        if (!string(has_escape)) return std::nullopt;
        goto after_value;
      case 't':
        if (!literal("true")) return std::nullopt;
        goto after_value;
      case 'f':
        if (!literal("false")) return std::nullopt;
        goto after_value;
      case 'n':
        if (!literal("null")) return std::nullopt;
        goto after_value;
      default:
        if (!number()) return std::nullopt;
        goto after_value;
    }

  member:
    skip_space();
    if (p_ >= s_.size() || s_[p_] != '"') return std::nullopt;
    key_start = p_;
    if (!string(has_escape)) return std::nullopt;
    if (stack.size() == 1) {
      // The value stays empty until after_value fills it in. The key must be taken now, as the
      // next string() call resets has_escape. A repeated key adds another member.
      members.push_back(JsonMember{key_text(s_.substr(key_start, p_ - key_start), has_escape), {}});
    }
    skip_space();
    if (p_ >= s_.size() || s_[p_] != ':') return std::nullopt;
    ++p_;
    goto value;

  after_value:
    // Runs before the white space is skipped, so the value ends at its last character. In
    // {"a":[1,2]} the value starts at 5; popping the array brings the depth back to one with p_ at
    // 10, which gives "[1,2]".
    if (stack.size() == 1 && stack[0] == '{') members.back().value = s_.substr(value_start, p_ - value_start);
    skip_space();
    if (stack.empty()) {
      if (p_ != s_.size()) return std::nullopt;
      return members;
    }
    if (p_ >= s_.size()) return std::nullopt;
    if (s_[p_] == ',') {
      // Neither target accepts a closing bracket, so a trailing comma is refused.
      ++p_;
      if (stack.back() == '{') goto member;
      goto value;
    }
    if (s_[p_] != (stack.back() == '{' ? '}' : ']')) return std::nullopt;
    ++p_;
    stack.pop_back();
    goto after_value;
  }

 private:
  static std::string key_text(std::string_view quoted, bool has_escape) {
    // Without escapes the text between the quotes is the key itself; otherwise the JSON parser
    // resolves them.
    if (!has_escape) return std::string(quoted.substr(1, quoted.size() - 2));
    auto parsed = parse_json(quoted);  // already checked: always a string
    return parsed && parsed->is_string() ? parsed->get<std::string>() : std::string();
  }

  void skip_space() {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++p_;
    }
  }

  bool literal(std::string_view word) {
    // Looks no further than the word: in "truex" the x is refused by after_value.
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool digits() {
    const size_t start = p_;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    return p_ > start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    if (p_ >= s_.size()) return false;
    // Nothing more is read after a leading zero, so in "01" the 1 is left over and after_value
    // refuses it.
    if (s_[p_] == '0') {
      ++p_;
    } else if (s_[p_] < '1' || s_[p_] > '9' || !digits()) {
      return false;
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hexadecimal digits after "\u".
  int unicode_escape() {
    if (p_ + 4 > s_.size()) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(s_[p_ + i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    // Moves on only when all four digits are good.
    p_ += 4;
    return v;
  }

  bool escape() {
    if (p_ >= s_.size()) return false;
    // p_ is just past the backslash here.
    const char c = s_[p_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': return true;
      case 'u': break;
      default: return false;
    }
    const int u = unicode_escape();
    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;  // a low surrogate alone
    if (u < 0xD800 || u > 0xDBFF) return true;
    // A high surrogate needs its low half right after it.
    if (p_ + 2 > s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u') return false;
    p_ += 2;
    const int low = unicode_escape();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  bool utf8_sequence() {
    const size_t n = utf8_sequence_length(s_, p_);
    p_ += n;
    return n != 0;
  }

  // From the opening quote to just past the closing one.
  bool string(bool& has_escape) {
    has_escape = false;
    ++p_;
    for (;;) {
      // Eight plain ASCII bytes at a time: the bulk of a project's text.
      while (p_ + 8 <= s_.size()) {
        uint64_t w;
        // memcpy because the position may not be aligned for a 64-bit read. Byte order does not
        // matter, as the result is only tested for zero.
        std::memcpy(&w, s_.data() + p_, 8);
        if (special_bytes(w) != 0) break;
        p_ += 8;
      }
      if (p_ >= s_.size()) return false;
      // Unsigned, so that bytes from 0x80 up do not compare as below 0x20.
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        has_escape = true;
        ++p_;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c >= 0x80) {
        if (!utf8_sequence()) return false;
      } else {
        ++p_;
      }
    }
  }

  std::string_view s_;
  size_t p_;
};

}  // namespace

std::optional<std::vector<JsonMember>> scan_json(std::string_view text) { return Scanner(text).run(); }

}  // namespace fennlow

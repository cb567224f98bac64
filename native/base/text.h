#pragma once
// Character-level work on UTF-8 text: the Unicode white space rules that names
// and texts from the page are held to.
#include <cstddef>
#include <string>
#include <string_view>

namespace fennlow {

// Calls `fn(code_point, bytes)` for each character of valid UTF-8 text; a
// byte that does not start a valid sequence is passed alone as U+FFFD.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);
bool is_all_unicode_space(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

// A letter or a digit of any script (Unicode's alphabetic and numeric
// characters), the same in every locale of the user.
bool is_unicode_letter_or_digit(char32_t c);

// The code point that starts at text[i] and the length of its sequence;
// {U+FFFD, 1} when the bytes there are not valid UTF-8.
std::pair<char32_t, size_t> decode_utf8_at(std::string_view text, size_t i);

// A name from outside (a file's, a project's, an asset's, or another program's text) as it goes
// into one of the program's own sentences: between a first-strong isolate (U+2068) and its pop
// (U+2069), so that direction marks inside it, a right-to-left override say, reorder only the
// name and never the words and full stop around it. Pops the name does not open are left out and
// isolates it leaves open are closed, so the isolation ends exactly where the name does.
std::string isolate_name(std::string_view name);

template <class Fn>
void for_each_char(std::string_view text, Fn&& fn) {
  for (size_t i = 0; i < text.size();) {
    const auto [c, n] = decode_utf8_at(text, i);
    fn(c, text.substr(i, n));
    i += n;
  }
}

}  // namespace fennlow

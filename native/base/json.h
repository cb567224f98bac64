#pragma once
// JSON values of the native side. Objects keep their members in the order they
// were written, because stored files and answers have a fixed key order.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fennlow {

using Json = nlohmann::ordered_json;

// Serialises without ever throwing: text that is not valid UTF-8 is written
// with U+FFFD in place of the bad bytes.
std::string dump_json(const Json& value, int indent = -1);
// Parses, or nothing for text that is not JSON.
std::optional<Json> parse_json(std::string_view text);
// Whether no array or object in the text opens deeper than the one depth
// limit: text past it is not JSON to any reader, and callers can say why.
bool nesting_within_limit(std::string_view text);
// As parse_json, for the program's own files: a byte-order mark, or a key
// given twice in one object, makes the text not JSON.
std::optional<Json> parse_json_strict(std::string_view text);

// Text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The first `count` code points of a text (the whole text when shorter); never
// cuts a character in two. An invalid byte counts as one.
std::string first_code_points(std::string_view text, size_t count);
// A path as the page sees it: its bytes as UTF-8, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace fennlow

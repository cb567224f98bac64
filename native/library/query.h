#pragma once
// One page of a source's items, filtered by kind, folder and search words,
// in one of seven orders. Works on the in-memory index only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "library/index.h"

namespace fennlow {

enum class QuerySort { Newest, Oldest, Name, NameDesc, Largest, Smallest, Longest };

std::optional<QuerySort> query_sort_from_name(std::string_view name);

struct LibraryQuery {
  std::optional<std::string> search;
  std::optional<std::vector<ItemKind>> kinds;
  QuerySort sort = QuerySort::Newest;
  std::optional<std::string> cursor;
  std::optional<uint32_t> limit;
  std::optional<std::string> folder;
  std::optional<bool> recursive;
};

// Reads the "query" argument; an unknown sort or kind, or a value of the
// wrong type, is answered with the reason (for the arguments' rejection).
// Keys not listed are ignored.
bool parse_library_query(const Json& value, LibraryQuery& out, std::string& key, std::string& why);

struct QueryPage {
  std::vector<LibraryItem> items;
  std::optional<size_t> next_cursor;
  size_t total = 0;
  bool complete = false;
};

inline constexpr uint32_t kDefaultThumbHeight = 180;
uint32_t clamp_thumb_height(uint64_t height);

// The search words: the first 200 characters, lower-cased, split at white space.
std::vector<std::string> search_terms(const std::optional<std::string>& search);
bool query_matches(const LibraryQuery& query, const std::vector<std::string>& terms, const LibraryItem& item);
// Whether a comes before b in the order.
bool library_item_order(QuerySort sort, const LibraryItem& a, const LibraryItem& b);
// The cursor as a start position; anything but a plain decimal number is 0.
size_t parse_cursor(const std::optional<std::string>& cursor);

// The page; items without a thumbnail of their own report one already made
// for `thumb_height` in the cache, if any.
QueryPage run_library_query(const SourceIndex& index, const LibraryQuery& query, const std::filesystem::path& cache_dir,
                            uint32_t thumb_height);

// {"items", "nextCursor" (when more follow), "total", "complete"}
Json query_page_json(const QueryPage& page);

}  // namespace fennlow

/*
 * Answers a library query from the in-memory index: the JSON argument is read into a
 * `LibraryQuery`, items are filtered by kind, folder and search words, and one page of the chosen
 * order is cut out and turned back into JSON. Matches are held as small numeric keys pointing into
 * the index, so the shared lock stays held until the page's items have been copied. Thumbnails are
 * looked up on disk after the lock is released. Paging is by position: the cursor is the number of
 * matches to skip, and it is counted afresh against the index on each call.
 */
#include "library/query.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>

#include "base/lower.h"
#include "base/text.h"
#include "ipc/args.h"
#include "library/thumbs.h"

namespace fennlow {

namespace {

constexpr size_t kSearchChars = 200;
constexpr uint32_t kDefaultLimit = 100;
constexpr uint32_t kMaxLimit = 500;

// The rejection text in `parse_library_query` spells these names out again, so a change here has
// to be made there too.
constexpr std::pair<const char*, QuerySort> kSortNames[] = {
    {"newest", QuerySort::Newest},     {"oldest", QuerySort::Oldest},   {"name", QuerySort::Name},
    {"nameDesc", QuerySort::NameDesc}, {"largest", QuerySort::Largest}, {"smallest", QuerySort::Smallest},
    {"longest", QuerySort::Longest},
};

// An item without either date counts as 0, which puts it after items with positive dates in the
// newest order and before them in the oldest.
int64_t time_key(const LibraryItem& item) { return item.created.value_or(item.modified.value_or(0)); }

int compare_bytes(const std::string& a, const std::string& b) {
  const int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Names lower-cased, then ids: no two items of a source compare equal.
int compare_item_names(const LibraryItem& a, const LibraryItem& b) {
  if (const int c = compare_bytes(a.name_key, b.name_key)) return c;
  return compare_bytes(a.id, b.id);
}

// IEEE total order, so that every duration (even a damaged one) has a place.
int64_t total_order_key(double d) {
  // Read as integers, negative doubles sort backwards: -2.0 has larger bits than -1.0. Flipping
  // all bits but the sign turns them round. -0.0 becomes -1, just below +0.0 at 0.
  auto bits = std::bit_cast<int64_t>(d);
  return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

// The order's leading keys as plain numbers beside the item, so that most
// comparisons of a large selection touch neither the item nor its texts. Ties
// of these keys fall back to the full order, which they always agree with.
struct SortKey {
  // Stays 0 in the other orders, where it ties and the next key decides.
  uint64_t primary = 0;  // the date for the date orders
  uint64_t head = 0;     // the lower-cased name's first 16 bytes, big-endian
  uint64_t tail = 0;
  const LibraryItem* item = nullptr;
};

// The first byte lands highest, so comparing two numbers compares the texts byte by byte. Short
// texts are filled with zeros: "ab" gives 0x6162000000000000. A text that really ends in NUL ties
// with a shorter one here, and the full order settles it.
uint64_t big_endian_bytes(std::string_view text, size_t from) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = from + i;
    v = (v << 8) | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
  }
  return v;
}

SortKey sort_key(QuerySort sort, const LibraryItem& item) {
  SortKey key;
  key.item = &item;
  // Signed dates mapped onto unsigned numbers of the same order.
  const uint64_t time = static_cast<uint64_t>(time_key(item)) ^ (uint64_t{1} << 63);
  switch (sort) {
    case QuerySort::Newest: key.primary = ~time; break;
    case QuerySort::Oldest: key.primary = time; break;
    case QuerySort::Name: break;
    case QuerySort::NameDesc:
      // Names descending: the bytes inverted sort the other way round.
      key.head = ~big_endian_bytes(item.name_key, 0);
      key.tail = ~big_endian_bytes(item.name_key, 8);
      // Returns here because the shared lines below would overwrite the inverted keys with the
      // ascending ones.
      return key;
    // Sizes and durations have absent values and their own orders: the full order decides.
    case QuerySort::Largest:
    case QuerySort::Smallest:
    case QuerySort::Longest: return key;
  }
  // Reached by both date orders and the ascending name order; items of equal date run by ascending
  // name even when the newest come first.
  key.head = big_endian_bytes(item.name_key, 0);
  key.tail = big_endian_bytes(item.name_key, 8);
  return key;
}

}  // namespace

std::optional<QuerySort> query_sort_from_name(std::string_view name) {
  for (const auto& [n, s] : kSortNames) {
    if (name == n) return s;
  }
  return std::nullopt;
}

bool parse_library_query(const Json& value, LibraryQuery& out, std::string& key, std::string& why) {
  // The key stays "query" whichever field inside is wrong; `why` alone tells the reason. On
  // failure `out` may already hold the fields read before the bad one, so callers must not use it.
  key = "query";
  if (!value.is_object()) return why = describe_mismatch(value, "struct Query"), false;
  auto text_or_null = [&](const char* name, std::optional<std::string>& field) {
    auto it = value.find(name);
    // A missing field and a null one mean the same: the field stays unset and reading goes on.
    if (it == value.end() || it->is_null()) return true;
    if (!it->is_string()) return why = describe_mismatch(*it, "a string"), false;
    field = it->get<std::string>();
    return true;
  };
  if (!text_or_null("search", out.search) || !text_or_null("cursor", out.cursor) ||
      !text_or_null("folder", out.folder)) {
    return false;
  }
  std::optional<std::string> album;
  if (!text_or_null("album", album)) return false;

  if (auto it = value.find("kinds"); it != value.end() && !it->is_null()) {
    if (!it->is_array()) return why = describe_mismatch(*it, "a sequence"), false;
    // Gathered apart, so that a bad name in the middle leaves `out.kinds` untouched. An empty
    // array is accepted and later filters nothing.
    std::vector<ItemKind> kinds;
    for (const auto& k : *it) {
      if (!k.is_string()) return why = describe_mismatch(k, "a kind name"), false;
      auto kind = item_kind_from_name(k.get<std::string>());
      if (!kind) {
        return why = "unknown variant `" + k.get<std::string>() + "`, expected one of `photo`, `video`, `audio`", false;
      }
      kinds.push_back(*kind);
    }
    out.kinds = std::move(kinds);
  }
  // Unlike the other fields, a null sort is rejected; only a missing one leaves the default.
  if (auto it = value.find("sort"); it != value.end()) {
    if (!it->is_string()) return why = describe_mismatch(*it, "a sort name"), false;
    auto sort = query_sort_from_name(it->get<std::string>());
    if (!sort) {
      return why = "unknown variant `" + it->get<std::string>() +
                   "`, expected one of `newest`, `oldest`, `name`, `nameDesc`, `largest`, `smallest`, `longest`",
             false;
    }
    out.sort = *sort;
  }
  if (auto it = value.find("limit"); it != value.end() && !it->is_null()) {
    // Negative numbers are caught before the unsigned read below, which would turn -1 into a huge
    // value. A number with a fraction part, even 1.0, is not an integer and fails the next test.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      const int64_t v = it->get<int64_t>();
      if (v < 0) return why = "invalid value: integer `" + std::to_string(v) + "`, expected u32", false;
    }
    if (!it->is_number_integer()) return why = describe_mismatch(*it, "u32"), false;
    const uint64_t v = it->get<uint64_t>();
    // Checked before narrowing, as 4294967296 would become 0. Limits of 0 or above the page
    // maximum pass here and are clamped when the query runs.
    if (v > std::numeric_limits<uint32_t>::max()) {
      return why = "invalid value: integer `" + std::to_string(v) + "`, expected u32", false;
    }
    out.limit = static_cast<uint32_t>(v);
  }
  if (auto it = value.find("recursive"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return why = describe_mismatch(*it, "a boolean"), false;
    out.recursive = it->get<bool>();
  }
  return true;
}

uint32_t clamp_thumb_height(uint64_t height) { return clamp_library_thumb_height(height); }

std::vector<std::string> search_terms(const std::optional<std::string>& search) {
  std::vector<std::string> terms;
  if (!search) return terms;
  // Cut before lower-casing, so the limit counts the characters as given, even where lower-casing
  // changes their number.
  const std::string lowered = unicode_lower(first_code_points(*search, kSearchChars));
  std::string current;
  for_each_char(lowered, [&](char32_t c, std::string_view bytes) {
    if (is_unicode_space(c)) {
      if (!current.empty()) terms.push_back(std::move(current));
      // Needed after the move too, which leaves the string in an unspecified state. The test above
      // keeps runs of spaces from adding empty terms.
      current.clear();
    } else {
      current.append(bytes);
    }
  });
  // The last word has no space after it to push it.
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

bool query_matches(const LibraryQuery& query, const std::vector<std::string>& terms, const LibraryItem& item) {
  if (query.kinds && !query.kinds->empty() &&
      std::find(query.kinds->begin(), query.kinds->end(), item.kind) == query.kinds->end()) {
    return false;
  }
  if (query.folder) {
    // Slashes at either end are dropped, so "/Music/" and "Music" ask for the same folder, and "/"
    // becomes the empty top folder.
    std::string_view f = *query.folder;
    while (!f.empty() && f.front() == '/') f.remove_prefix(1);
    while (!f.empty() && f.back() == '/') f.remove_suffix(1);
    // Subfolders are included unless the query says otherwise. With the empty top folder, the
    // recursive form matches every item, the other only items lying directly at the top.
    if (!query.recursive.value_or(true)) {
      if (item.folder != f) return false;
    } else if (!f.empty() && item.folder != f &&
               !(item.folder.size() > f.size() && item.folder.compare(0, f.size(), f) == 0 &&
                 item.folder[f.size()] == '/')) {
      // The character after the folder name must be "/": "Music" takes in "Music/Live" but not
      // "Musical".
      return false;
    }
  }
  // Every word must occur, each in either the name or the folder, so "live beach" finds
  // "beach.jpg" in "Live". No words match everything.
  for (const auto& term : terms) {
    if (item.name_key.find(term) == std::string::npos && item.folder_key.find(term) == std::string::npos) return false;
  }
  return true;
}

// Must stay a strict order that agrees with `sort_key`: the page selection compares the keys first
// and comes here only on ties.
bool library_item_order(QuerySort sort, const LibraryItem& a, const LibraryItem& b) {
  switch (sort) {
    case QuerySort::Newest: {
      const int64_t ta = time_key(a), tb = time_key(b);
      if (ta != tb) return tb < ta;
      return compare_item_names(a, b) < 0;
    }
    case QuerySort::Oldest: {
      const int64_t ta = time_key(a), tb = time_key(b);
      if (ta != tb) return ta < tb;
      return compare_item_names(a, b) < 0;
    }
    case QuerySort::Name: return compare_item_names(a, b) < 0;
    // Swapping the arguments reverses the ids as well, which makes this the exact mirror of the
    // ascending order.
    case QuerySort::NameDesc: return compare_item_names(b, a) < 0;
    case QuerySort::Largest:
      if (a.size != b.size) {
        // Items of unknown size go last here and first in the smallest order. The sizes differ at
        // this point, so at most one of them is absent.
        if (!a.size) return false;
        if (!b.size) return true;
        return *a.size > *b.size;
      }
      return compare_item_names(a, b) < 0;
    case QuerySort::Smallest:
      if (a.size != b.size) {
        if (!a.size) return true;
        if (!b.size) return false;
        return *a.size < *b.size;
      }
      return compare_item_names(a, b) < 0;
    case QuerySort::Longest: {
      // A missing duration counts as 0 and so ties with a real 0; names decide between them.
      const int64_t da = total_order_key(a.duration.value_or(0)), db = total_order_key(b.duration.value_or(0));
      if (da != db) return da > db;
      return compare_item_names(a, b) < 0;
    }
  }
  return false;
}

size_t parse_cursor(const std::optional<std::string>& cursor) {
  if (!cursor || cursor->empty()) return 0;
  std::string_view text = *cursor;
  // One leading "+" is allowed: "+12" is 12, while "++12" and "+-1" start from 0.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return 0;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters ("12x") and numbers too large for 64 bits restart at the first page
  // instead of failing the query.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v > std::numeric_limits<size_t>::max() ? 0 : static_cast<size_t>(v);
}

QueryPage run_library_query(const SourceIndex& index, const LibraryQuery& query, const std::filesystem::path& cache_dir,
                            uint32_t thumb_height) {
  QueryPage page;
  const std::vector<std::string> terms = search_terms(query.search);
  {
    // Held for the whole block because the sort keys point at items inside the index; a writer
    // moving them would leave the pointers dangling.
    std::shared_lock lock(index.items_lock);
    std::vector<SortKey> matches;
    matches.reserve(index.items.size());
    for (const auto& item : index.items) {
      if (query_matches(query, terms, item)) matches.push_back(sort_key(query.sort, item));
    }
    page.total = matches.size();
    // A cursor past the last match, perhaps from a longer listing, gives an empty page with no
    // next cursor.
    const size_t start = std::min(parse_cursor(query.cursor), page.total);
    uint32_t n = query.limit.value_or(kDefaultLimit);
    n = std::clamp<uint32_t>(n, 1, kMaxLimit);
    const size_t end = start + n;
    const size_t stop = std::min(end, page.total);
    // No two items are equal in any order, so only the page itself needs sorting.
    auto less = [&](const SortKey& a, const SortKey& b) {
      // Descending dates and names are already inverted in the keys, so one ascending comparison
      // serves all orders.
      if (a.primary != b.primary) return a.primary < b.primary;
      if (a.head != b.head) return a.head < b.head;
      if (a.tail != b.tail) return a.tail < b.tail;
      return library_item_order(query.sort, *a.item, *b.item);
    };
    // Selection in linear time, then a sort of the page alone: a heap would
    // be slow on listings already in (reverse) order, as dates often are.
    const auto first = matches.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = matches.begin() + static_cast<std::ptrdiff_t>(stop);
    // With 1000 matches, start 200 and limit 100, this brings the 300 foremost to the front in no
    // order. The next call parts off the first 200 of them, and the sort then handles just the 100
    // left.
    if (stop < matches.size()) std::nth_element(matches.begin(), last, matches.end(), less);
    if (start > 0 && start < stop) std::nth_element(matches.begin(), first, last, less);
    std::sort(first, last, less);
    page.items.reserve(stop - start);
    for (size_t i = start; i < stop; ++i) page.items.push_back(*matches[i].item);
    // Set only when matches remain: 250 of them at a limit of 100 give cursors 100 and 200, then
    // none.
    if (end < page.total) page.next_cursor = end;
    page.complete = index.ready.load();
  }
  // These are copies, so the disk lookups run without holding up writers of the index.
  for (auto& item : page.items) {
    if (item.thumbnail) continue;
    const auto file =
        library_thumb_path(cache_dir, library_thumb_key(item.id, item.size.value_or(0), item.modified, thumb_height));
    struct stat st {};
    // Only looks for a finished file and makes none; an item without one keeps its thumbnail
    // empty.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) item.thumbnail = path_text(file);
  }
  return page;
}

Json query_page_json(const QueryPage& page) {
  Json j = Json::object();
  Json items = Json::array();
  for (const auto& item : page.items) items.push_back(library_item_json(item));
  j["items"] = std::move(items);
  // Sent as text because the query accepts its cursor only as a string.
  if (page.next_cursor) j["nextCursor"] = std::to_string(*page.next_cursor);
  j["total"] = page.total;
  j["complete"] = page.complete;
  return j;
}

}  // namespace fennlow

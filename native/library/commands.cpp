// The media library's page commands: sources, queries, thumbnails, use,
// details, the photo library (none on this system) and audio tags.
#include "library/commands.h"

#include <limits>

#include "core/app_state.h"
#include "library/audio_tags.h"
#include "library/bounded.h"
#include "library/index.h"
#include "library/query.h"
#include "library/scan.h"
#include "library/sources.h"
#include "library/thumbs.h"
#include "library/walk.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// A list longer than its cap is refused whole, not cut short: 200 thumbnail ids are worked
// through, 201 give an error and no thumbnails at all.
constexpr size_t kMaxThumbIds = 200;
constexpr size_t kMaxUseIds = 200;
constexpr size_t kMaxDetailIds = 100;
constexpr size_t kMaxMusicPaths = 500;
// Handed to run_bounded by the thumbnail, details and audio tag commands as the bound on how many
// files are worked on together.
constexpr size_t kInFlight = 4;
constexpr size_t kMaxBatchChars = 64;
constexpr uint32_t kCoverHeight = 360;
constexpr const char* kPhotosSource = "photos";
constexpr const char* kTooMany = "That's too many at once.";
constexpr const char* kPhotosOnlyOnMac = "Photos is only on a Mac.";
constexpr const char* kNotOnThisComputer = "That file is in the cloud, not on this computer yet.";
constexpr const char* kInterrupted = "interrupted";

LibraryFolders folders_of(const AppState& state) { return LibraryFolders{state.data_dir, state.cache_dir}; }

// The library, held for the whole call.
std::shared_ptr<MediaLibrary> library_of(Call& call) {
  // A missing library is thrown, not returned, so the callers dereference the result unchecked.
  // music_metadata does its own lookup instead, because it can work without a library.
  auto library = call.states().get<MediaLibrary>();
  if (!library) throw ArgRejection("state `media` of command `" + call.command() + "` is not registered");
  return library;
}

// Changes only the copy in memory; no database row is written here. An id that has left the index
// while its thumbnail was being made is passed over in silence.
void record_thumbnail(SourceIndex& index, const std::string& id, const std::string& thumb) {
  std::unique_lock items(index.items_lock);
  // Items before positions, as in get_item and merge_index_item: taking them the other way round
  // could deadlock against those. Shared is enough here, because the map is only read.
  std::shared_lock positions(index.positions_lock);
  auto it = index.positions.find(id);
  if (it != index.positions.end() && it->second < index.items.size()) index.items[it->second].thumbnail = thumb;
}

// --- sources ----------------------------------------------------------------------

Result<Json> library_sources(Call& call) {
  auto& state = call.state<AppState>("state");
  Json out = Json::array();
  for (const auto& s : known_library_folders(state.data_dir)) out.push_back(library_source_json(s));
  return out;
}

Result<Json> library_add_folder(Call& call) {
  auto& state = call.state<AppState>("state");
  FileDialogRequest request;
  request.kind = DialogKind::PickFolder;
  request.title = "Add folder";
  FEN_TRY(outcome, call.host().run_file_dialog(request));
  // No choice is answered with null and not with an error, so the page can tell it from a folder
  // that could not be resolved or added.
  if (!outcome || outcome->empty()) return Json();
  const fs::path& chosen = outcome->front();
  if (!chosen.is_absolute()) return Json();  // not a place on this computer
  // The folder is resolved before it is stored, so the list receives the canonical path and not
  // the spelling the dialog gave.
  FEN_TRY(canonical, canonicalize_clean(chosen));
  FEN_TRY(source, add_custom_folder(state.data_dir, canonical));
  return library_source_json(source);
}

Result<Json> library_remove_folder(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string id = call.args.text("id");
  // Fetched before anything is changed: if the library is missing, this throws while the folder is
  // still in the list.
  auto library = library_of(call);
  // The folder leaves the list before its index is stopped. The other way round, a query arriving
  // in between would still find the source in the list and open a fresh index for it.
  FEN_CHECK(remove_custom_folder(state.data_dir, id));
  library->stop_source(id);
  return Json();
}

// --- queries and thumbnails ----------------------------------------------------------

Result<Json> library_query(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string source_id = call.args.text("sourceId");
  const Json query_arg = call.args.record("query");
  const auto thumb_height = call.args.opt_u32("thumbHeight");
  LibraryQuery query;
  std::string key, why;
  // The parser reports which key was wrong and why, and both go into the rejection. The code below
  // relies on fail not returning, since query would be only partly filled.
  if (!parse_library_query(query_arg, query, key, why)) call.args.fail(key.c_str(), why);
  auto library = library_of(call);
  // Answered after the arguments are parsed, so a malformed query is refused for this source as
  // for the others. The empty page is marked complete because no indexer will ever add to it.
  if (source_id == kPhotosSource) return Json{{"items", Json::array()}, {"total", 0}, {"complete", true}};
  FEN_TRY(index, source_index(*library, folders_of(state), source_id));
  const uint32_t h = thumb_height ? clamp_thumb_height(*thumb_height) : kDefaultThumbHeight;
  return query_page_json(run_library_query(*index, query, state.cache_dir, h));
}

// With a batch id, each thumbnail is also sent as "library-thumbnail"
// {batch, index, thumbnail} the moment it is settled, so that one slow file
// does not hold back the pictures the others already have; the answer still
// holds them all, in order.
Result<Json> library_thumbnails(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string source_id = call.args.text("sourceId");
  const auto ids = call.args.texts("ids");
  const uint32_t height = call.args.u32("height");
  const auto batch = call.args.opt_text("batch");
  if (batch && batch->size() > kMaxBatchChars) call.args.fail("batch", "a batch id of at most 64 characters");
  auto library = library_of(call);
  if (ids.size() > kMaxThumbIds) return AppError::invalid(kTooMany);
  if (source_id == kPhotosSource) return Json::array();
  FEN_TRY(index, source_index(*library, folders_of(state), source_id));
  const LibraryMediaTools tools = library->tools();
  const fs::path cache_dir = state.cache_dir;
  // When the page goes, what is running stops and the rest never starts.
  CancelSignal* gone = &call.caller_gone();
  Host& host = call.host();
  // Makes one thumbnail and stores it in the index. Each way of failing gives nullopt, so one bad
  // id costs its own slot and not the whole call. The captures are references to this call's
  // locals, so it must not be kept beyond the call.
  const auto thumb_of = [&](size_t i) -> std::optional<std::string> {
    if (gone->is_cancelled()) return std::nullopt;
    auto item = get_item(*index, ids[i]);
    if (!item) return std::nullopt;
    // Being in the index is not enough: the entry may outlive its file, so the path is checked
    // against the disk again before it is opened.
    auto path = item_path(*index, ids[i]);
    if (!path) return std::nullopt;
    auto made =
        make_library_thumbs(tools, cache_dir, *path, item->size.value_or(0), item->modified, item->kind, height, gone);
    // A failed run and a run that made no picture are treated alike: neither is recorded in the
    // index, so a later call tries again.
    if (!made.ok() || !made.value()) return std::nullopt;
    const std::string thumb = path_text(*made.value());
    record_thumbnail(*index, ids[i], thumb);
    return thumb;
  };
  auto thumbs = run_bounded<std::optional<std::string>>(
      call.runtime(), ids.size(), kInFlight, [&](size_t i) -> std::optional<std::string> {
        auto thumb = thumb_of(i);
        // A failure is sent too, with a null thumbnail, so the page learns that the slot is
        // settled. The index is the position in ids, needed because files can finish in another
        // order than they were asked for.
        if (batch && !gone->is_cancelled()) {
          host.emit("library-thumbnail",
                    Json{{"batch", *batch}, {"index", i}, {"thumbnail", thumb ? Json(*thumb) : Json()}});
        }
        return thumb;
      });
  Json out = Json::array();
  for (const auto& t : thumbs) {
    // The outer optional is empty when there is no result for that position, the inner one when no
    // picture was made. Both become null to keep one slot per id: if the second of three fails,
    // the answer is [path, null, path].
    if (t && *t) {
      out.push_back(**t);
    } else {
      out.push_back(nullptr);
    }
  }
  return out;
}

// --- use, details and the photo library -------------------------------------------------

Result<Json> library_use(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string source_id = call.args.text("sourceId");
  const auto ids = call.args.texts("ids");
  (void)call.args.opt_flag("liveVideo");
  auto library = library_of(call);
  if (ids.size() > kMaxUseIds) return AppError::invalid(kTooMany);
  Json out = Json::array();
  if (source_id == kPhotosSource) {
    // There is no system photo library here: each item fails at once and
    // reports no progress; its job exists only while it is looked at.
    for (const auto& id : ids) {
      JobGuard job = state.jobs.register_job("use:" + id);
      Json entry{{"id", id}};
      write_error_field(entry, AppError::invalid(kPhotosOnlyOnMac));
      out.push_back(std::move(entry));
    }
    return out;
  }
  FEN_TRY(index, source_index(*library, folders_of(state), source_id));
  for (const auto& id : ids) {
    Json entry{{"id", id}};
    // This check decides what may be granted. The id is text from the page, and only a media file
    // under the source's root gets as far as allow_read_path.
    auto path = item_path(*index, id);
    if (!path) {
      write_error_field(entry, AppError::path_not_allowed());
    } else if (auto granted = state.scope.allow_read_path(*path); !granted.ok()) {
      write_error_field(entry, granted.error());
    } else {
      // The page gets the path that was granted, which need not be spelled like the id it sent.
      entry["path"] = path_text(granted.value());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Unknown values leave their key out instead of being null, so a file with nothing to tell comes
// back as its id alone, which is not an error entry.
Json detail_json(const std::string& id, const std::optional<double>& duration, const std::optional<uint32_t>& width,
                 const std::optional<uint32_t>& height) {
  Json j{{"id", id}};
  if (duration) j["duration"] = *duration;
  if (width) j["width"] = *width;
  if (height) j["height"] = *height;
  return j;
}

bool same_duration(const std::optional<double>& a, const std::optional<double>& b) {
  // A value on one side only counts as different, so a first reading of 12.5 over nothing is
  // stored. Two absent values are equal and cause no write.
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b;  // a value that is not a number differs from everything
}

// One item's details, from the index when it has them, else read from the
// file and stored; the reason when they cannot be had.
Result<Json> item_details(SourceIndex& index, const LibraryMediaTools& tools, const std::string& id) {
  auto item = get_item(index, id);
  if (!item) return AppError::path_not_allowed();
  // Its content is elsewhere: opening it would download it.
  if (item->cloud_only) return AppError::invalid(kNotOnThisComputer);
  // Either value shows that the file was read before: sound has no width, and a picture may have
  // no duration. A file that yielded neither is read again on the next request.
  if (item->duration || item->width) return detail_json(id, item->duration, item->width, item->height);
  auto path = item_path(index, id);
  if (!path) return AppError::path_not_allowed();
  ProbeFacts facts;
  if (item->kind == ItemKind::Audio) {
    const AudioTags tags = read_audio_tags(*path);
    facts.duration = tags.duration;
  } else {
    // The tools may be default-constructed, and calling an empty std::function throws, so it is
    // tested first.
    if (!tools.probe) return AppError::of(ErrorKind::FfmpegMissing);
    FEN_TRY(probed, tools.probe(*path));
    facts = probed;
    // Written as a negated comparison so that NaN is dropped along with 0 and negative durations;
    // a test for <= 0 would let NaN through.
    if (facts.duration && !(*facts.duration > 0)) facts.duration.reset();
  }
  bool changed = false;
  {
    // The file was read with no lock held, so the item may have moved or gone since and its
    // position is looked up anew. The position stays valid after the inner lock is released,
    // because items cannot change while this lock is held.
    std::unique_lock items(index.items_lock);
    std::optional<size_t> at;
    {
      std::shared_lock positions(index.positions_lock);
      auto it = index.positions.find(id);
      if (it != index.positions.end() && it->second < index.items.size()) at = it->second;
    }
    if (at) {
      LibraryItem& stored = index.items[*at];
      changed = !same_duration(stored.duration, facts.duration) || stored.width != facts.width ||
                stored.height != facts.height;
      stored.duration = facts.duration;
      stored.width = facts.width;
      stored.height = facts.height;
    }
  }
  // Must stay outside the block above: upsert_item takes the items lock itself through get_item
  // and would block on the one held there. Unchanged facts cost no database write.
  if (changed) upsert_item(index, id);
  return detail_json(id, facts.duration, facts.width, facts.height);
}

// One entry per id, in order: its details, or {id, error} saying why it has
// none, as the other batch answers do.
Result<Json> library_details(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string source_id = call.args.text("sourceId");
  const auto ids = call.args.texts("ids");
  auto library = library_of(call);
  if (ids.size() > kMaxDetailIds) return AppError::invalid(kTooMany);
  FEN_TRY(index, source_index(*library, folders_of(state), source_id));
  const LibraryMediaTools tools = library->tools();
  auto details = run_bounded<Result<Json>>(call.runtime(), ids.size(), kInFlight,
                                           [&](size_t i) { return item_details(*index, tools, ids[i]); });
  Json out = Json::array();
  for (size_t i = 0; i < ids.size(); ++i) {
    if (details[i] && details[i]->ok()) {
      out.push_back(std::move(details[i]->value()));
      continue;
    }
    Json entry{{"id", ids[i]}};
    // An entry without any result is reported as interrupted, while one whose reading failed keeps
    // its own reason.
    write_error_field(entry, details[i] ? details[i]->error() : AppError::io(kInterrupted));
    out.push_back(std::move(entry));
  }
  return out;
}

Result<Json> photos_access(Call&) { return Json("unsupported"); }
Result<Json> photos_albums(Call&) { return Json::array(); }

// --- audio tags -------------------------------------------------------------------------

Result<Json> music_metadata(Call& call) {
  auto& state = call.state<AppState>("state");
  const auto paths = call.args.texts("paths");
  if (paths.size() > kMaxMusicPaths) return AppError::invalid("That's too many files at once.");
  std::vector<fs::path> admitted;
  admitted.reserve(paths.size());
  for (const auto& p : paths) {
    // One refused path fails the whole call before any file is opened, unlike the commands above,
    // which report errors per id.
    FEN_TRY(path, state.scope.check_read_path(p));
    admitted.push_back(std::move(path));
  }
  const fs::path cache_dir = state.cache_dir;
  auto library = call.states().get<MediaLibrary>();
  // Without a library the tools are empty, but the tags are still read, since read_audio_tags
  // needs no tools.
  const LibraryMediaTools tools = library ? library->tools() : LibraryMediaTools{};
  auto records = run_bounded<Json>(call.runtime(), admitted.size(), kInFlight, [&](size_t i) -> Json {
    const fs::path& path = admitted[i];
    AudioTags tags;
    try {
      tags = read_audio_tags(path);
    } catch (...) {
      tags = AudioTags{};  // a reading that died: an empty record, the cover still looked for
    }
    uint64_t size = 0;
    std::optional<int64_t> modified;
    struct statx st {};
    // The paths need not belong to any source, so size and time come from the file system and not
    // from an index. If that fails, the cover is still tried with size 0 and no time.
    if (read_status(path.native(), st)) {
      size = st.stx_size;
      modified = system_time_ms(st.stx_mtime);
    }
    auto cover = make_library_thumbs(tools, cache_dir, path, size, modified, ItemKind::Audio, kCoverHeight);
    // A cover that cannot be made does not spoil the record: the tags go back with artwork as the
    // reading left it.
    if (cover.ok() && cover.value()) tags.artwork = path_text(*cover.value());
    return audio_tags_json(tags);
  });
  Json out = Json::array();
  // A position without a result gets a blank record, so the answer still lines up with the paths
  // that were sent.
  for (auto& r : records) out.push_back(r ? std::move(*r) : Json{{"path", ""}, {"duration", 0.0}});
  return out;
}

}  // namespace

void register_library_commands(Dispatcher& d) {
  d.add("library_sources", answer<library_sources>);
  d.add("library_add_folder", answer<library_add_folder>);
  d.add("library_remove_folder", answer<library_remove_folder>);
  d.add("library_query", answer<library_query>);
  d.add("library_thumbnails", answer<library_thumbnails>);
  d.add("library_use", answer<library_use>);
  d.add("library_details", answer<library_details>);
  d.add("photos_access", answer<photos_access>);
  // Asking for access gives the same answer as looking it up, as there is nothing here that could
  // be granted.
  d.add("photos_request", answer<photos_access>);
  d.add("photos_albums", answer<photos_albums>);
  d.add("music_metadata", answer<music_metadata>);
}

}  // namespace fennlow

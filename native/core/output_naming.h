#pragma once
// How every media file written for the user is named: a name that is safe on
// any file system, a free name found by numbering ("clip", "clip 2", ...)
// instead of overwriting, and a working name with ".fennlow-part" that takes
// the final name only once the work has succeeded. Exports use it; the
// conversion queue and re-exports for uploads call the same functions with
// their own busy test and reserved paths.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace fennlow {

inline constexpr std::string_view kPartMarker = ".fennlow-part";
inline constexpr size_t kMaxOutputNameChars = 120;

// The characters no file name of ours holds, on any file system: control
// characters and / \ : * ? " < > |.
bool is_refused_in_file_name(char32_t c);

// The embeddings, overrides and isolates of bidirectional text (U+202A-U+202E,
// U+2066-U+2069): in a file name they turn its shown order around in every
// file manager, so names we make drop them.
bool is_direction_control(char32_t c);

// The most bytes a file name may take (NAME_MAX), and the most that a stem we
// make takes: what remains holds an extension of up to 16 bytes, a number or
// a unique suffix (" 9999", " <uuid>"), and a working marker
// (".fennlow-part-<token>", or the atomic writer's temporary name).
inline constexpr size_t kMaxFileNameBytes = 255;
inline constexpr size_t kMaxStemBytes = 175;

// The longest start of `text` (valid UTF-8) within `max_bytes` bytes, cut
// where a character begins.
std::string first_bytes_of_chars(std::string_view text, size_t max_bytes);

// A safe, non-empty file name without extension: direction controls go,
// control characters and / \ : * ? " < > | become blanks, white space runs
// become one blank, dots and blanks at either end go, at most 120 characters
// and kMaxStemBytes bytes remain; an empty result or a reserved device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9) is "Converted".
std::string sanitize_file_name(std::string_view name);

// Answers true when the caller already means to write at that path (a queued
// conversion, for instance).
using BusyTest = std::function<bool(const std::filesystem::path&)>;

// The first free path among "base.ext", "base 2.ext" ... "base 9999.ext" in
// `folder` (without extensions in folder mode), where base is the sanitised
// name. Free: nothing at the path or at its working path (links are not
// followed; an unreadable location counts as free), not busy, and not one of
// `reserved` in any letter case. When all are taken, "base <uuid>" untested.
// Reads the file system but creates nothing.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view extension, bool folder_mode, const BusyTest& busy = {},
                                         const std::vector<std::filesystem::path>& reserved = {});

// The working path beside a single-file output: Trip.mov gives
// Trip.fennlow-part.mov; a path without extension gets the marker alone and
// one without a stem the stem "export".
std::filesystem::path part_file_path(const std::filesystem::path& path);

// The working path of an output: part_file_path, or in folder mode the
// folder's name (or "frames") followed by ".fennlow-part", beside it.
std::filesystem::path part_path(const std::filesystem::path& path, bool folder_mode);

// A working path of one job beside its output: the stem (or the folder's
// name), ".fennlow-part-", a random token of 12 hexadecimal digits, and the
// extension ("Trip.fennlow-part-0a1b2c3d4e5f.mov"). Two jobs writing towards
// one name never share a working file.
std::filesystem::path job_part_path(const std::filesystem::path& path, bool folder_mode);
// Whether a file name is one that job_part_path makes.
bool is_job_part_name(std::string_view name);

// Moves a finished working file or folder to its final path without ever
// replacing what is there: when that name was taken meanwhile, the next free
// one ("Trip 2.mov", "Trip 3.mov" ...) is used. With `replace` the final path
// is replaced, as the user agreed. Answers the path used.
Result<std::filesystem::path> move_into_place(const std::filesystem::path& working,
                                              const std::filesystem::path& final_path, bool folder_mode,
                                              bool replace = false);

// A final name an export counts on, from the moment it is known until the
// export is over: two exports towards one name never both count on it, and
// each can say at once which file it will write. Released when dropped.
class HeldOutput {
 public:
  HeldOutput() = default;
  explicit HeldOutput(std::filesystem::path path) : path_(std::move(path)) {}
  HeldOutput(HeldOutput&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  HeldOutput& operator=(HeldOutput&& other) noexcept;
  ~HeldOutput();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How long a name promised for an export that is still being prepared is
// kept for it.
inline constexpr std::chrono::minutes kPromisedOutputLife{10};

// The final name for a run about to write `wanted` (in folder mode, a folder
// of frames), held for it: `wanted` itself when no other export holds it or
// was promised it and, unless `replace`, nothing lies there (file, folder,
// link, or its working path); otherwise the first such name among "stem 2",
// "stem 3" ... (with the extension outside folder mode). A promise of that
// name is taken over.
HeldOutput hold_output_path(const std::filesystem::path& wanted, bool folder_mode, bool replace);
// The same choice for an export still being prepared (its pictures drawn
// first): the name is promised to it for a while, until a run holds it.
std::filesystem::path promise_output_path(const std::filesystem::path& wanted, bool replace);
// Ends the promise of `path` (an export refused before it started); a run's
// hold stays.
void drop_promised_output(const std::filesystem::path& path);

}  // namespace fennlow

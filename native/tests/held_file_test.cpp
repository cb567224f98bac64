// What is kept under a file's content is made from that content: a file held open for a job is
// what every run of the job reads, and what the job made is kept only if that file stayed the one
// under its name, unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/held_file.h"
#include "media/probe.h"
#include "tests/harness.h"
#include "tests/media_support.h"

using namespace fennlow;
using fennlow::test::Harness;
using fennlow::test::make_media;
using fennlow::test::read_text;
using fennlow::test::real_sidecars;
using fennlow::test::TempDir;
using fennlow::test::UseSidecars;
using fennlow::test::write_text;
namespace fs = std::filesystem;

namespace {

// Puts a copy of `from` at `to` as a sync tool or an editor's save does: a new file renamed over
// the name.
void rename_copy_over(const fs::path& from, const fs::path& to) {
  const fs::path next = to.string() + ".next";
  fs::copy_file(from, next, fs::copy_options::overwrite_existing);
  fs::rename(next, to);
}

}  // namespace

TEST(HeldFile, TheCheckSeesAnyChangeOfTheFileOrOfWhatItsNameLeadsTo) {
  TempDir dir;
  write_text(dir / "other", "another file");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool holds;
    bool same_bytes;  // the held file still reads as it was
  } cases[] = {
      {"left alone", [](const fs::path&) {}, true, true},
      {"read by another", [](const fs::path& p) { (void)read_text(p); }, true, true},
      {"another file renamed over its name", [&](const fs::path& p) { rename_copy_over(dir / "other", p); }, false,
       true},
      {"its name removed", [](const fs::path& p) { fs::remove(p); }, false, true},
      {"written to in place", [](const fs::path& p) { std::ofstream(p, std::ios::in | std::ios::out) << "X"; }, false,
       false},
      {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << " and more"; }, false, false},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / ("file" + std::to_string(++serial) + ".mp4");
    write_text(file, "the first file");
    // Written long ago, so that a write now shows in its time however coarse the clock.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24));
    auto held = HeldFile::open(file);
    ASSERT_TRUE(held.ok()) << user_message(held.error());
    EXPECT_EQ(held->input().extension(), ".mp4");
    c.change(file);
    const Status checked = held->check();
    EXPECT_EQ(checked.ok(), c.holds);
    if (!checked.ok()) {
      EXPECT_EQ(user_message(checked.error()), kFileChangedText);
    }
    // ffmpeg's name for it leads to the held file, whatever became of its own name.
    EXPECT_EQ(read_text(held->input()) == "the first file", c.same_bytes);
  }
}

TEST(HeldFile, OnlyARegularFileIsHeldAndAChangeIsMadeAgainOnce) {
  TempDir dir;
  write_text(dir / "clip.mp4", "a video");
  fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  EXPECT_EQ(HeldFile::open(dir / "link.mp4").error(), AppError::path_not_allowed());
  EXPECT_EQ(HeldFile::open(dir / "pipe.mp4").error(), not_a_file_error(S_IFIFO));
  EXPECT_EQ(HeldFile::open(dir / "missing.mp4").error().kind, ErrorKind::NotFound);

  // A change while it was read: held again as it is then and made once more; a second change
  // is the answer.
  for (int changes : {0, 1, 2}) {
    SCOPED_TRACE(changes);
    int made = 0;
    const Status answer = with_held_file(dir / "clip.mp4", [&](const HeldFile&) -> Status {
      return ++made <= changes ? Status(file_changed_error()) : ok_status();
    });
    EXPECT_EQ(answer.ok(), changes < 2);
    EXPECT_EQ(made, std::min(changes + 1, 2));
  }
}

namespace {

// The two files a name holds in turn: a red picture with a quiet tone, and a blue one with a
// loud tone, so that anything made of either tells which by its frames and samples.
enum class Content { A, B, Mixed, Unknown };

std::string content_name(Content c) {
  switch (c) {
    case Content::A: return "A (red, quiet)";
    case Content::B: return "B (blue, loud)";
    case Content::Mixed: return "both";
    case Content::Unknown: return "neither";
  }
  return "";
}

Content combined(const std::vector<Content>& parts) {
  if (parts.empty()) return Content::Unknown;
  for (const Content c : parts) {
    if (c != parts.front()) return Content::Mixed;
  }
  return parts.front();
}

// The colour of each frame of a picture or video, by one pixel of each, with the real ffmpeg.
std::vector<Content> frame_colours(const fs::path& media, const fs::path& scratch) {
  const fs::path raw = scratch / "colours.rgb";
  std::vector<Content> frames;
  if (!make_media({"-i", media.string(), "-map", "0:v:0", "-vf", "scale=1:1", "-fps_mode", "passthrough", "-f",
                   "rawvideo", "-pix_fmt", "rgb24", raw.string()})) {
    ADD_FAILURE() << "unreadable: " << media;
    return frames;
  }
  const std::string bytes = read_text(raw);
  for (size_t at = 0; at + 3 <= bytes.size(); at += 3) {
    const int r = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 2]);
    frames.push_back(r > 150 && b < 100 ? Content::A : b > 150 && r < 100 ? Content::B : Content::Unknown);
  }
  return frames;
}

Content peaks_content(const Json& peaks) {
  double top = 0;
  for (const Json& p : peaks) top = std::max(top, p.get<double>());
  if (top > 0.15 && top < 0.4) return Content::A;
  if (top > 0.7) return Content::B;
  return Content::Unknown;
}

// A product: how the page asks for it, what its answer holds, and its cache folder's entries
// with what each holds (an entry is named by the fingerprint it is kept under).
struct Product {
  const char* name;
  std::function<Reply(Harness&, const fs::path&)> ask;
  std::function<Content(const Json& answer, const fs::path& scratch)> answered;
  const char* folder;
  std::function<std::optional<Content>(const fs::path& entry, const fs::path& scratch)> kept;
};

std::vector<Product> products() {
  const auto picture = [](const Json& answer, const fs::path& scratch) {
    return combined(frame_colours(answer.get<std::string>(), scratch));
  };
  const auto tiles = [](const std::vector<fs::path>& frames, const fs::path& scratch) {
    std::vector<Content> all;
    for (const auto& f : frames) all.push_back(combined(frame_colours(f, scratch)));
    return combined(all);
  };
  return {
      {"poster",
       [](Harness& h, const fs::path& p) {
         return h.call("poster_frame", Json{{"path", p.string()}, {"kind", "video"}, {"height", 48}});
       },
       picture, "posters",
       [](const fs::path& entry, const fs::path& scratch) -> std::optional<Content> {
         if (entry.extension() != ".jpg" || entry.string().ends_with(".part.jpg")) return std::nullopt;
         return combined(frame_colours(entry, scratch));
       }},
      {"filmstrip",
       [](Harness& h, const fs::path& p) {
         return h.call("filmstrip", Json{{"path", p.string()}, {"count", 4}, {"height", 24}});
       },
       [tiles](const Json& answer, const fs::path& scratch) {
         std::vector<fs::path> frames;
         for (const Json& f : answer) frames.push_back(f.get<std::string>());
         return tiles(frames, scratch);
       },
       "filmstrips",
       [tiles](const fs::path& entry, const fs::path& scratch) -> std::optional<Content> {
         std::vector<fs::path> frames;
         for (const auto& f : fs::directory_iterator(entry)) frames.push_back(f.path());
         return tiles(frames, scratch);
       }},
      {"optimised copy",
       [](Harness& h, const fs::path& p) {
         return h.call("make_proxy", Json{{"assetId", "clip"}, {"path", p.string()}});
       },
       picture, "proxies",
       [](const fs::path& entry, const fs::path& scratch) -> std::optional<Content> {
         if (entry.extension() != ".mp4" || entry.string().ends_with(".part.mp4")) return std::nullopt;
         return combined(frame_colours(entry, scratch));
       }},
      {"waveform",
       [](Harness& h, const fs::path& p) {
         return h.call("waveform", Json{{"path", p.string()}, {"peaksPerSecond", 50}});
       },
       [](const Json& answer, const fs::path&) { return peaks_content(answer); }, "waveforms",
       [](const fs::path& entry, const fs::path&) -> std::optional<Content> {
         auto peaks = parse_json(read_text(entry));
         return peaks ? peaks_content(*peaks) : Content::Unknown;
       }},
  };
}

}  // namespace

// A file replaced at its name, or rewritten in place, while its poster, filmstrip, optimised
// copy or waveform is made: ffmpeg's wrapper puts file B at the name of file A before every run
// that reads an input, so every run meets the change. Nothing made of B is then kept under A's
// fingerprint (nor anything mixed), and once A is back at its name it is answered as A.
TEST(HeldFile, WhatIsKeptUnderAFilesContentIsMadeFromThatContent) {
  TempDir sources;
  const fs::path a = sources / "a.mp4", b = sources / "b.mp4";
  const auto clip = [](const std::string& colour, const std::string& level, const fs::path& out) {
    return make_media({"-f", "lavfi", "-i", "color=c=" + colour + ":s=64x48:r=25:d=2", "-f", "lavfi", "-i",
                       "aevalsrc=" + level + "*sin(2*PI*440*t):s=44100:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                       "-g", "25", "-c:a", "aac", out.string()});
  };
  ASSERT_TRUE(clip("red", "0.25", a));
  ASSERT_TRUE(clip("blue", "0.9", b));
  const std::string hash_a = file_fingerprint(a)->hash, hash_b = file_fingerprint(b)->hash;
  const auto expected_for = [&](const std::string& name) {
    if (name.starts_with(hash_a)) return Content::A;
    if (name.starts_with(hash_b)) return Content::B;
    return Content::Unknown;
  };

  const struct {
    const char* name;
    std::string command;  // the shell's, with B for file B and P for the name
  } swaps[] = {
      {"replaced by a rename", "cp \"$B\" \"$P.next\" && mv \"$P.next\" \"$P\""},
      {"rewritten in place", "cat \"$B\" > \"$P\""},
  };
  for (const auto& product : products()) {
    for (const auto& swap : swaps) {
      SCOPED_TRACE(std::string(product.name) + ", " + swap.name);
      Harness h;
      (void)h.state->encoders.get_or_init(
          []() -> Result<std::vector<std::string>> { return std::vector<std::string>{"libx264"}; });
      TempDir scratch, wrapper;
      const fs::path p = h.state->cache_dir / "clip.mp4";
      const fs::path swapping = wrapper / "swapping";
      fs::copy_file(a, p);
      write_text(wrapper / "ffmpeg", "#!/bin/sh\nB='" + b.string() + "'\nP='" + p.string() + "'\nif [ -e '" +
                                         swapping.string() + "' ]; then\n  case \" $* \" in *' -i '*) " + swap.command +
                                         " ;; esac\nfi\nexec '" + (real_sidecars() / "ffmpeg").string() + "' \"$@\"\n");
      ::chmod((wrapper / "ffmpeg").c_str(), 0755);
      fs::create_symlink(real_sidecars() / "ffprobe", wrapper / "ffprobe");
      write_text(swapping, "");
      {
        UseSidecars use(wrapper.path());
        const Reply r = product.ask(h, p);
        ASSERT_EQ(file_fingerprint(p)->hash, hash_b) << "the wrapper put B at the name";
        if (r.is_error()) {
          EXPECT_EQ(user_message(r.error), kFileChangedText);
        } else {
          // Made of what the name held when it was answered.
          EXPECT_EQ(product.answered(r.value, scratch.path()), Content::B);
        }
      }
      // Whatever was kept is of the content it is kept under.
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(h.state->cache_dir / product.folder, ec)) {
        const auto held = product.kept(entry.path(), scratch.path());
        if (!held) continue;
        EXPECT_EQ(content_name(*held), content_name(expected_for(entry.path().filename().string())))
            << entry.path().filename();
      }

      // File A back at its name, left alone: answered as A.
      fs::remove(swapping);
      rename_copy_over(a, p);
      UseSidecars use(real_sidecars());
      const Reply again = product.ask(h, p);
      ASSERT_FALSE(again.is_error()) << user_message(again.error);
      EXPECT_EQ(content_name(product.answered(again.value, scratch.path())), content_name(Content::A));
    }
  }
}

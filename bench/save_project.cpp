// Saving a large project: the time of the save_project command itself, next
// to writing the same bytes with `cp` and `sync -f` on the same file system.
//
//   build/native/bench/fennlow-bench-save-project [MiB=50] [rounds=7] [folder=/var/tmp]
//
// The command's own time counts from the call to its answer: reading the
// argument, checking the text, writing the file atomically and durably, the
// saved version and the recent list. The saved version's copy is timed on its
// own with the same text and reported apart, since the comparison leaves it out.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/setup.h"
#include "projects/versions.h"
#include "shell/headless/headless_shell.h"

using namespace fennlow;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A project of the page's form: many clips with numbers, names and effects.
std::string project_of(size_t bytes) {
  std::string text =
      R"({"version":2,"id":"project_0123456789ab","name":"Benchmark – été","modified":"2026-01-02T03:04:05.000Z","settings":{"fps":{"num":30,"den":1},"width":1920,"height":1080},"assets":[],"tracks":[{"id":"track_main","kind":"video","clips":[)";
  for (size_t i = 0; text.size() < bytes - 200; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"clip_)" + std::to_string(100000000000 + i) + R"(","asset":"asset_)" + std::to_string(i % 97) +
            R"(","start":)" + std::to_string(i * 1.25) + R"(,"in":0.5,"out":)" + std::to_string(2.5 + i % 7) +
            R"(,"name":"Shot \u00e9 )" + std::to_string(i) +
            R"(","effects":[{"id":"blur","params":{"radius":4.5,"on":true}}],"text":"Caption with \"quotes\" and ☀"})";
  }
  text += "]}]}";
  text.resize(bytes, ' ');  // white space after the document keeps it valid
  return text;
}

double run_reference(const fs::path& source, const fs::path& target) {
  const std::string command =
      "cp '" + source.string() + "' '" + target.string() + "' && sync -f '" + target.string() + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "the reference copy failed\n");
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::path("/var/tmp");
  char pattern[] = "fennlow-bench-XXXXXX";
  const fs::path home = base / pattern;
  std::string home_text = home.string();
  if (::mkdtemp(home_text.data()) == nullptr) return 1;
  const fs::path root(home_text);
  fs::create_directories(root / "Videos");  // the projects folder goes there
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  boost::asio::io_context main_loop;
  Runtime runtime;
  HeadlessShell shell(main_loop);
  StateRegistry states;
  CommandContext ctx{shell, runtime, states};
  Dispatcher dispatcher(ctx);
  register_commands(dispatcher);
  auto state = app_setup(shell, ctx, {"fennlow"});
  if (!state.ok()) return 1;

  const std::string text = project_of(mib * 1024 * 1024);
  const fs::path source = root / "source.fennlow";
  std::ofstream(source, std::ios::binary) << text;
  const fs::path target = state.value()->projects_dir / "Benchmark.fennlow";
  const Json args{{"path", target.string()}, {"json", text}};

  auto save = [&] {
    Invocation inv;
    inv.command = "save_project";
    inv.body = args;  // the page's arguments, made before the clock starts
    std::promise<Reply> answer;
    inv.respond = [&](Reply r) { answer.set_value(std::move(r)); };
    const auto start = Clock::now();
    dispatcher.invoke_handler(inv);
    const Reply r = answer.get_future().get();
    const double ms = ms_since(start);
    if (r.is_error()) std::fprintf(stderr, "save failed: %s\n", dump_json(r.wire_json()).c_str());
    return ms;
  };

  save();  // warm-up
  std::vector<double> reference, command, version;
  for (int i = 0; i < rounds; ++i) {
    reference.push_back(run_reference(source, root / "copy.fennlow"));
    command.push_back(save());
    const auto start = Clock::now();
    (void)write_saved_version(root / "versions-only", "project_0123456789ab", text, target);
    version.push_back(ms_since(start));
  }

  const double ref = median(reference), cmd = median(command), ver = median(version);
  std::printf("save_project of %zu MiB, median of %d rounds on %s\n", mib, rounds, base.c_str());
  std::printf("  cp + sync -f (reference)           %8.1f ms\n", ref);
  std::printf("  save_project, whole command        %8.1f ms\n", cmd);
  std::printf("  of which the saved version's copy  %8.1f ms\n", ver);
  std::printf("  save_project without that copy     %8.1f ms  = %.2f x the reference\n", cmd - ver, (cmd - ver) / ref);
  std::error_code ec;
  fs::remove_all(root, ec);
  runtime.shutdown();
  return 0;
}

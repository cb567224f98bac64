#include "convert/runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "base/numbers.h"
#include "base/random.h"
#include "base/text.h"
#include "convert/add.h"
#include "core/app_state.h"
#include "core/atomic_write.h"
#include "core/file_io.h"
#include "core/output_check.h"
#include "core/output_naming.h"
#include "core/output_watch.h"
#include "core/sidecar.h"
#include "core/working_files.h"
#include "ipc/host.h"
#include "ipc/notifications.h"
#include "platform/folders.h"

namespace fennlow {

namespace fs = std::filesystem;
using Kind = ConvertQueue::Outcome::Kind;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kMaxCopiedBytes = 10485760;
constexpr std::string_view kOut = "{out}";
constexpr std::string_view kLoudnorm = "{loudnorm}";

ConvertQueue::Outcome failed(std::string why) { return {Kind::Failed, 0, std::move(why)}; }

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// The input options before a user's file: local files of the media formats we
// read, and the subtitle files a conversion adds as a stream.
std::vector<std::string> convert_input_guard(bool list) {
  std::vector<std::string> guard = list ? list_input_guard_args() : file_input_guard_args();
  for (size_t i = 0; i + 1 < guard.size(); ++i) {
    if (guard[i] == "-format_whitelist") guard[i + 1] += ",srt,ass,webvtt";
  }
  return guard;
}

// The user's files of a run, each admitted again as the run starts and held
// open, read by ffmpeg through a link in the job's folder; by the path the
// job's check answered.
using HeldInputs = std::map<fs::path, FileInput>;

Result<HeldInputs> hold_inputs(const PathScope& scope, const ConvertPlan& plan, const fs::path& temp) {
  HeldInputs held;
  const ScopeCheck check = [&scope](std::string_view text) { return scope.check_read_path(text); };
  for (const auto& input : plan.inputs) {
    auto pinned = pinned_file_input(input, check, temp);
    if (!pinned.ok() && pinned.error().kind == ErrorKind::PathNotAllowed) {
      // Swapped for a link (or a folder on its way) since the job was checked.
      return AppError::invalid(isolate_name(path_text(input.filename())) + " now leads to a file Fennlow may not open");
    }
    if (!pinned.ok()) return pinned.error();
    held.emplace(input, std::move(pinned).value());
  }
  return held;
}

// The name ffmpeg reads a checked file by.
Result<fs::path> held_name(const HeldInputs& held, const fs::path& file) {
  const auto it = held.find(file);
  if (it == held.end()) return AppError::path_not_allowed();
  return it->second.name;
}

// The step's arguments as ffmpeg gets them: the placeholders filled in, every
// user's file by its held name behind its guard, every job list behind the
// concat reader's.
Result<std::vector<std::string>> build_step_args(const CheckedStep& step, const std::string& out_value,
                                                 const std::string& loudness, const HeldInputs& held) {
  std::vector<std::string> args = step.args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kOut) {
      args[i] = out_value;
    } else if (args[i].find(kLoudnorm) != std::string::npos) {
      args[i] = replace_all(args[i], kLoudnorm, loudness);
    }
  }
  // Inserted from the back so that earlier indices stay valid.
  struct Guarded {
    size_t at;
    std::vector<std::string> guard;
  };
  std::vector<Guarded> guards;
  for (const auto& input : step.inputs) {
    if (!input.job_file) {
      // Never read as a pattern either: the link's name holds no "%".
      FEN_TRY(name, held_name(held, input.file));
      args[input.at] = name.string();
    }
    guards.push_back({input.at, convert_input_guard(false)});
  }
  for (const size_t at : step.list_inputs) guards.push_back({at, convert_input_guard(true)});
  std::sort(guards.begin(), guards.end(), [](const Guarded& a, const Guarded& b) { return a.at > b.at; });
  for (auto& g : guards) {
    // The guard stands right before the "-i", among the input's options.
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(g.at - 1), g.guard.begin(), g.guard.end());
  }
  return args;
}

std::string doubled_percent(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

uint64_t output_size(const fs::path& path, bool folder) {
  std::error_code ec;
  if (!folder) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  uint64_t total = 0;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    const auto size = it->is_regular_file(e) ? fs::file_size(it->path(), e) : 0;
    if (!e) total += size;
  }
  return total;
}

// The job types that hold sound alone.
bool sound_type(std::string_view extension) {
  static constexpr std::string_view kSound[] = {"m4a", "mp3", "wav", "aiff", "flac", "opus"};
  return std::find(std::begin(kSound), std::end(kSound), extension) != std::end(kSound);
}

// Maps that all take sound ("0:a", "1:a:0", "0:a?", a graph's "[a0]").
bool maps_take_sound_only(const std::vector<std::string>& maps) {
  if (maps.empty()) return false;
  return std::all_of(maps.begin(), maps.end(), [](const std::string& map) {
    if (map.starts_with("[")) return map.size() > 1 && map[1] == 'a';
    const size_t colon = map.find(':');
    return colon != std::string::npos && colon + 1 < map.size() && map[colon + 1] == 'a';
  });
}

// What the step that writes the output asks of it. A picture, unless it is
// told to write none, its maps take sound alone, its type holds sound alone or
// it reads none. Its picture and its sound each as long as the least of its
// "-t", what the page's compiled step says it lasts, and what its inputs hold
// of that kind past their "-ss" and "-t" (as read here, over the speed its
// filters play that kind at, unless a filter changes its time otherwise or an
// input loops; with "-shortest", what its shortest kept stream and shortest
// input hold), so the page may lower what is asked, never raise it; and the
// pictures its "-frames" asks for.
OutputAsk asked_of(const CheckedStep& step, const ConvertPlan& plan, const HeldInputs& held) {
  const OutputShape shape = read_output_shape(step.args);
  OutputAsk ask;
  std::map<fs::path, InputFacts> known;
  bool reads_picture = false;
  double most_rate = 0;
  // What the inputs hold of each kind, every use counted (none once one
  // cannot tell), and the least any input holds.
  struct Held {
    double seconds = 0;
    bool known = true;
    std::optional<double> value() const { return known ? std::optional<double>(seconds) : std::nullopt; }
  } pictures, sounds;
  std::optional<double> least;
  for (const InputRead& read : shape.reads) {
    const auto input = std::find_if(step.inputs.begin(), step.inputs.end(),
                                    [&read](const StepInput& i) { return i.at == read.at && !i.job_file; });
    std::optional<double> length;
    const auto name =
        input == step.inputs.end() ? Result<fs::path>(AppError::not_found()) : held_name(held, input->file);
    // What the read holds of a kind that lies at `span`.
    const auto add = [&read](Held& total, const std::optional<StreamSpan>& span) {
      if (!span) {
        total.known = false;
        return;
      }
      const double end = read.seconds ? std::min(span->end, read.start + *read.seconds) : span->end;
      total.seconds += std::max(0.0, end - std::max(span->start, read.start));
    };
    if (name.ok()) {
      auto it = known.find(name.value());
      if (it == known.end()) it = known.emplace(name.value(), probe_input_facts(name.value(), true)).first;
      const InputFacts& facts = it->second;
      reads_picture = reads_picture || facts.pixels > 0;
      most_rate = std::max(most_rate, facts.frame_rate);
      if (facts.length) length = std::max(0.0, *facts.length - read.start);
      if (facts.pixels > 0) add(pictures, facts.picture);
      if (facts.channels > 0) add(sounds, facts.sound);
    } else {
      // A job's own file, its list or a generated source: it may hold a
      // picture, and either kind for as long as its own "-t".
      reads_picture = true;
      const auto cut =
          read.seconds ? std::optional<StreamSpan>(StreamSpan{read.start, read.start + *read.seconds}) : std::nullopt;
      add(pictures, cut);
      add(sounds, cut);
    }
    if (read.seconds) length = length ? std::min(*length, *read.seconds) : *read.seconds;
    if (length) least = least ? std::min(*least, *length) : *length;
  }
  ask.picture = reads_picture && !shape.no_picture && !sound_type(plan.extension) && !maps_take_sound_only(shape.maps);
  // In the output's time: over the kind's speed, less what its "-ss" drops.
  const auto played = [&shape](std::optional<double> seconds, const std::optional<double>& speed) {
    if (!seconds || !speed || shape.endless) return std::optional<double>();
    return std::optional<double>(std::max(0.0, *seconds / *speed - shape.start));
  };
  std::optional<double> picture = played(pictures.value(), shape.picture_speed);
  std::optional<double> sound = played(sounds.value(), shape.sound_speed);
  if (shape.shortest) {
    // Every stream ends with the shortest kept one, and no later than the
    // shortest input at the speed of what is kept.
    std::optional<double> shortest = played(least, ask.picture ? shape.picture_speed : shape.sound_speed);
    for (const auto& kept : {ask.picture ? picture : std::nullopt, shape.no_sound ? std::nullopt : sound}) {
      if (kept) shortest = shortest ? std::min(*shortest, *kept) : *kept;
    }
    picture = sound = shortest;
  }
  const auto lower = [](std::optional<double>& ask_of, double seconds) {
    if (std::isfinite(seconds)) ask_of = ask_of ? std::min(*ask_of, seconds) : seconds;
  };
  for (auto* kind : {&picture, &sound}) {
    if (shape.seconds) lower(*kind, *shape.seconds);
    if (step.duration > 0) lower(*kind, step.duration);
  }
  ask.picture_seconds = picture;
  ask.sound_seconds = sound;
  ask.frame_rate = shape.frame_rate > 0 ? shape.frame_rate : most_rate;
  if (ask.picture && shape.frames) {
    ask.frames = *shape.frames;
    // No more than the time asked holds.
    if (ask.picture_seconds && ask.frame_rate > 0) {
      ask.frames =
          std::min<uint64_t>(ask.frames, static_cast<uint64_t>(std::ceil(*ask.picture_seconds * ask.frame_rate)));
    }
  }
  return ask;
}

uint64_t pictures_in(const fs::path& folder) {
  uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e) && !e && it->file_size(e) > 0 && !e) ++n;
  }
  return n;
}

struct PassResult {
  enum class Kind { Done, Failed, Cancelled, Paused } kind = Kind::Done;
  std::string why;
  // Stopped before it filled the disk: the software steps would do the same.
  bool stopped = false;
};

class JobRun {
 public:
  JobRun(const ConvertRunContext& ctx, const StartedRun& run, fs::path temp, fs::path working, const HeldInputs& held,
         const OutputBounds& bounds)
      : ctx_(ctx), run_(run), temp_(std::move(temp)), working_(std::move(working)), held_(held), bounds_(bounds) {}

  PassResult pass(const std::vector<CheckedStep>& steps) {
    const ConvertPlan& plan = *run_.plan;
    if (plan.sequence) {
      std::error_code ec;
      fs::create_directories(working_, ec);
      if (ec) return {PassResult::Kind::Failed, user_message(io_error_value(ec))};
    }
    std::string out_value = working_.string();
    if (plan.sequence) {
      std::string base = path_text(plan.output.filename());
      base = base.empty() ? "frame" : sanitize_file_name(base);
      out_value = picture_sequence_output(working_, doubled_percent(base) + "-%05d." + plan.extension);
    }
    double total = 0;
    for (const auto& s : steps) total += std::max(s.weight, 0.001);
    double done = 0;
    std::string loudness;
    // Read as the run starts (the inputs may have changed since the job was
    // added), and never less than what the pass's steps ask ffmpeg to make;
    // the page's estimate may only lower it.
    OutputBounds bounds = bounds_;
    bounds.made_bytes = 0;
    for (const auto& step : steps) {
      const auto made = bytes_made_by(read_output_shape(step.args), bounds_, kConvertSlowestSpeed);
      if (!made) {
        bounds.made_bytes.reset();
        break;
      }
      bounds.made_bytes = *bounds.made_bytes + std::min(*made, UINT64_MAX - *bounds.made_bytes);
    }
    const uint64_t cap = output_size_cap(plan.estimate, bounds);
    // Each step's output time starts at zero: the longest any one step may make.
    double longest = output_time_limit(bounds_);
    for (const auto& step : steps) {
      longest = std::max(longest, output_time_limit(bounds_, read_output_shape(step.args)));
    }
    const auto start = Clock::now();
    auto last_report = start - std::chrono::seconds(1);
    // One cap for the whole pass: the output (a file, or the pictures of a
    // sequence) and whatever its steps write in the job's folder besides (a
    // step's file, a first pass's log), a step to the null muxer included.
    OutputWatch watch(working_, plan.sequence, cap, longest, {temp_});
    for (const auto& step : steps) {
      const double weight = std::max(step.weight, 0.001);
      auto built = build_step_args(step, out_value, loudness, held_);
      if (!built.ok()) return {PassResult::Kind::Failed, user_message(built.error())};
      ctx_.queue->set_step(run_.id, step.label);
      if (auto full = watch.check()) return {PassResult::Kind::Failed, full->text, true};
      auto command = sidecar_command("ffmpeg");
      if (!command.ok()) return {PassResult::Kind::Failed, user_message(command.error())};
      SpawnOptions spawn = std::move(command).value();
      // Pass two reads pass one's log, and job files are named bare: ffmpeg
      // works in the job's own folder.
      spawn.working_dir = temp_;
      std::vector<std::string> args = {
          "-hide_banner", "-nostdin", "-y",      "-loglevel", step.measure ? "info" : "error",
          "-progress",    "pipe:1",   "-nostats"};
      args.insert(args.end(), built.value().begin(), built.value().end());
      std::string tail;
      // ffmpeg stops on a pause or cancel of the job, and when its output must stop.
      CancelSignal halt;
      const auto unhook = run_.signal->stop()->on_cancel([&halt] { halt.cancel(); });
      const auto on_sample = [&](const FfmpegProgress& sample) {
        double step_fraction = 0;
        if (sample.end) {
          step_fraction = 1;
        } else if (step.duration > 0) {
          step_fraction = std::clamp(sample.out_time / step.duration, 0.0, 1.0);
        }
        const double fraction = std::clamp((step_fraction * weight + done) / total, 0.0, 0.999);
        const auto now = Clock::now();
        if (!sample.end && now - last_report < std::chrono::milliseconds(150)) return;
        last_report = now;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (auto snapshot = ctx_.queue->progress(run_.id, fraction, sample.speed, elapsed)) {
          if (ctx_.queue->emit) ctx_.queue->emit("convert-progress", *snapshot);
        }
      };
      // A step may take long on a slow machine, never forever, and never
      // waits long for an input that gives nothing.
      const auto limit = media_time_limit(step.duration + 60, 0.02);
      // At the user's own priority, as exports run: the user is waiting for it.
      const Status ran =
          run_with_progress(std::move(spawn), args, false, halt, on_sample, limit, &tail,
                            step.measure ? kLoudnessTailBytes : kConvertTailBytes, no_progress_limit(), &watch);
      unhook();
      // A cancel that came as ffmpeg ended still wins.
      const auto signal = run_.signal->value();
      if (signal == RunSignal::Cancel) return {PassResult::Kind::Cancelled, {}};
      if (watch.stopped()) return {PassResult::Kind::Failed, watch.stopped()->text, true};
      if (!ran.ok()) {
        if (ran.error().kind == ErrorKind::Cancelled) {
          return {signal == RunSignal::Pause || run_.signal->stop()->is_cancelled() ? PassResult::Kind::Paused
                                                                                    : PassResult::Kind::Cancelled,
                  {}};
        }
        const AppError& e = ran.error();
        return {PassResult::Kind::Failed, e.kind == ErrorKind::Ffmpeg ? e.text : user_message(e)};
      }
      if (step.measure) {
        auto measured = parse_loudnorm_measurement(tail);
        if (!measured) return {PassResult::Kind::Failed, "the loudness could not be measured"};
        loudness = *measured;
      }
      done += weight;
    }
    return {};
  }

 private:
  const ConvertRunContext& ctx_;
  const StartedRun& run_;
  fs::path temp_;
  fs::path working_;
  const HeldInputs& held_;
  OutputBounds bounds_;
};

Status write_job_files(const ConvertPlan& plan, const fs::path& temp, const HeldInputs& held) {
  for (const auto& file : plan.files) {
    const fs::path target = temp / file.name;
    if (file.text) {
      // A list names the held files too.
      std::vector<fs::path> named;
      FEN_TRY(text, check_ffconcat_list(
                        *file.text, [&held](std::string_view name) { return held_name(held, fs::path(name)); }, named));
      FEN_CHECK(write_file_atomic(target, text));
    } else if (file.source) {
      FEN_TRY(bytes, read_file(*file.source, kMaxCopiedBytes));
      FEN_CHECK(write_file_atomic(target, bytes));
    }
  }
  return ok_status();
}

}  // namespace

std::optional<double> finite_json_number(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto v = parse_decimal(trim_space(it->get_ref<const std::string&>()));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> parse_loudnorm_measurement(std::string_view error_output) {
  const size_t key = error_output.rfind("\"input_i\"");
  if (key == std::string_view::npos) return std::nullopt;
  const size_t open = error_output.rfind('{', key);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = error_output.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  const auto doc = parse_json(error_output.substr(open, close - open + 1));
  if (!doc) return std::nullopt;
  const char* keys[] = {"input_i", "input_tp", "input_lra", "input_thresh", "target_offset"};
  const char* names[] = {"measured_I=", ":measured_TP=", ":measured_LRA=", ":measured_thresh=", ":offset="};
  std::string out;
  for (size_t i = 0; i < 5; ++i) {
    const auto v = finite_json_number(*doc, keys[i]);
    if (!v) return std::nullopt;
    out += names[i];
    out += fixed_decimal(*v, 2);
  }
  return out;
}

ConvertQueue::Outcome run_convert_job(const ConvertRunContext& ctx, const StartedRun& run) {
  const ConvertPlan& plan = *run.plan;
  // 1: the job's own folder, private to the user.
  const fs::path area = ctx.state->cache_dir / "convert-tmp";
  if (auto made = create_private_dirs(area); !made.ok()) return failed(user_message(made.error()));
  const fs::path temp = area / uuid_v4_hex();
  if (::mkdir(temp.c_str(), 0700) != 0) return failed(user_message(io_error_from_errno(errno)));
  struct TempGuard {
    fs::path path;
    ~TempGuard() { remove_quietly(path); }
  } temp_guard{temp};

  // 2: every user's file admitted again as the run starts and held open, what
  // the inputs may become, and the working files.
  auto held = hold_inputs(ctx.state->scope, plan, temp);
  if (!held.ok()) return failed(user_message(held.error()));
  std::vector<fs::path> held_names;
  for (const auto& input : plan.inputs) held_names.push_back(held.value().at(input).name);
  const OutputBounds bounds = output_bounds(held_names, kConvertSlowestSpeed);
  if (auto written = write_job_files(plan, temp, held.value()); !written.ok()) {
    return failed(user_message(written.error()));
  }

  // 3: a working name of this run's own beside the output, recorded so that a
  // crash's leftovers are swept at the next start.
  const fs::path working = job_part_path(plan.output, plan.sequence);
  const fs::path record = working_files_record(ctx.state->data_dir);
  note_working_path(record, working);
  struct RecordGuard {
    fs::path record, working;
    ~RecordGuard() { forget_working_path(record, working); }
  } record_guard{record, working};

  // 4-5: the steps, then the software steps when they failed.
  JobRun job(ctx, run, temp, working, held.value(), bounds);
  const std::vector<CheckedStep>* steps = &plan.steps;
  PassResult result = job.pass(*steps);
  if (result.kind == PassResult::Kind::Failed) {
    remove_quietly(working);
    if (plan.fallback && !plan.fallback->empty() && !result.stopped) {
      if (auto snapshot = ctx.queue->fall_back(run.id); snapshot && ctx.queue->emit) {
        ctx.queue->emit("convert-progress", *snapshot);
      }
      steps = &*plan.fallback;
      result = job.pass(*steps);
    }
  }
  // 6.
  if (result.kind != PassResult::Kind::Done) {
    remove_quietly(working);
    if (result.kind == PassResult::Kind::Failed) return failed(result.why);
    return {result.kind == PassResult::Kind::Paused ? Kind::Paused : Kind::Cancelled, 0, {}};
  }
  // 7: done only when the output holds what its last step asked for.
  if (!steps->empty()) {
    const OutputAsk asked = asked_of(steps->back(), plan, held.value());
    std::optional<std::string> missing;
    if (plan.sequence) {
      missing = sequence_shortfall(pictures_in(working), asked);
    } else {
      const double longest = std::max(asked.picture_seconds.value_or(0), asked.sound_seconds.value_or(0));
      const RunWatch watch{run.signal->stop().get(), media_time_limit(longest, 20)};
      auto holding = read_output_holding(working, watch);
      if (!holding.ok()) {
        remove_quietly(working);
        if (holding.error().kind == ErrorKind::Cancelled) {
          return {run.signal->value() == RunSignal::Pause ? Kind::Paused : Kind::Cancelled, 0, {}};
        }
        const AppError& e = holding.error();
        return failed(e.kind == ErrorKind::Ffmpeg ? e.text : user_message(e));
      }
      missing = output_shortfall(holding.value(), asked);
    }
    if (missing) {
      remove_quietly(working);
      return {Kind::Failed, 0, *missing, true};
    }
  }
  // 8: the final name, never over a file that appeared there meanwhile.
  auto placed = move_into_place(working, plan.output, plan.sequence);
  if (!placed.ok()) {
    remove_quietly(working);
    return failed(user_message(placed.error()));
  }
  if (placed.value() != plan.output) ctx.queue->record_output_path(run.id, placed.value());
  const uint64_t bytes = output_size(placed.value(), plan.sequence);
  if (!plan.sequence) (void)ctx.state->scope.allow_read_path(placed.value());
  return {Kind::Done, bytes, {}};
}

void finish_convert_job(const ConvertRunContext& ctx, const StartedRun& run) {
  const ConvertQueue::Outcome outcome = run_convert_job(ctx, run);
  const auto finished = ctx.queue->finish(run.id, outcome);
  if (finished.snapshot && ctx.queue->emit) ctx.queue->emit("convert-progress", *finished.snapshot);
  if (finished.notify && ctx.host != nullptr) {
    (void)notify_finished(*ctx.host, ctx.state->data_dir,
                          FinishEvent::conversions_ended(finished.notify->first, finished.notify->second));
  }
  ctx.queue->start_queued_jobs();
}

}  // namespace fennlow

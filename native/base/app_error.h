#pragma once
// The one error type of every native command: a fixed kind, identified on the
// wire by its code, plus a text for the kinds that carry one.
#include <string>
#include <system_error>

#include "base/json.h"

namespace fennlow {

enum class ErrorKind {
  PathNotAllowed,
  NotFound,
  Io,
  NotMedia,
  BadProject,
  Ffmpeg,
  FfmpegMissing,
  Cancelled,
  Offline,
  Network,
  Server,
  SignedOut,
  SignIn,
  SignInTimeout,
  DriveFull,
  Conflict,
  TooBig,
  Keychain,
  Invalid,
  Platform,
  Reconnect,
  NotSetUp,
  Paused,
};

struct AppError {
  ErrorKind kind;
  std::string text;  // only for the kinds that carry a text

  static AppError of(ErrorKind k, std::string t = {}) { return AppError{k, std::move(t)}; }
  static AppError path_not_allowed() { return of(ErrorKind::PathNotAllowed); }
  static AppError not_found() { return of(ErrorKind::NotFound); }
  static AppError io(std::string t) { return of(ErrorKind::Io, std::move(t)); }
  static AppError invalid(std::string t) { return of(ErrorKind::Invalid, std::move(t)); }
  static AppError cancelled() { return of(ErrorKind::Cancelled); }
  static AppError ffmpeg(std::string t) { return of(ErrorKind::Ffmpeg, std::move(t)); }

  bool operator==(const AppError&) const = default;
};

// The wire code of a kind ("path_not_allowed", "io", ...).
const char* app_error_code(ErrorKind kind);
// The user-facing sentence of an error, from its kind's template and its text.
std::string user_message(const AppError& error);
// {"code", "message"}, in that order.
Json app_error_to_json(const AppError& error);
// Puts the member "error" {code, message} into an item of a batch answer.
void write_error_field(Json& object, const AppError& error);

// A file-system failure as an AppError: a missing file or folder is not_found,
// everything else io with the short description of its class.
AppError io_error_value(const std::error_code& ec);
AppError io_error_from_errno(int err);
// The short lower-case description of an operating-system error class.
std::string io_error_text(const std::error_code& ec);

// JSON that the program reads or writes and cannot understand.
AppError data_not_understood();

}  // namespace fennlow

#pragma once
// One call of the page as the shell hands it to the dispatcher, and the
// envelope of its answer.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/app_error.h"
#include "base/json.h"
#include "base/result.h"
#include "core/jobs.h"

namespace fennlow {

class ShellWindow;

using Bytes = std::vector<char>;
// Header names in lower case.
using Headers = std::map<std::string, std::string>;

struct Reply {
  enum class Kind { Value, Error, Text, Bytes };
  Kind kind = Kind::Value;
  Json value;        // Value
  AppError error{};  // Error
  std::string text;  // Text: the shell's own plain-text rejections
  Bytes bytes;       // Bytes: commands that answer raw bytes

  static Reply ok(Json v = nullptr) {
    Reply r;
    r.value = std::move(v);
    return r;
  }
  static Reply fail(AppError e) {
    Reply r;
    r.kind = Kind::Error;
    r.error = std::move(e);
    return r;
  }
  static Reply reject(std::string t) {
    Reply r;
    r.kind = Kind::Text;
    r.text = std::move(t);
    return r;
  }
  static Reply raw(Bytes b) {
    Reply r;
    r.kind = Kind::Bytes;
    r.bytes = std::move(b);
    return r;
  }
  // The answer of a command body's Result: its value (null for a Status), or its error.
  template <class T>
  static Reply from(Result<T> result) {
    if (!result.ok()) return fail(result.error());
    if constexpr (std::is_same_v<T, Unit>) {
      return ok();
    } else {
      return ok(Json(std::move(result).value()));
    }
  }

  bool is_error() const { return kind == Kind::Error || kind == Kind::Text; }
  // The JSON the page receives: the value, {code, message}, or the rejection as a string.
  Json wire_json() const;
};

using Responder = std::function<void(Reply)>;

struct Invocation {
  std::string command;
  std::variant<Json, Bytes> body = Json::object();
  Headers headers;
  // The window whose single web view made the call; null when the call did not
  // come from the single web view of a window.
  std::shared_ptr<ShellWindow> window;
  Responder respond;
  // Set by the shell when the caller goes away before the answer (its request
  // was closed, its page reloaded); the engine runs of the call watch it.
  std::shared_ptr<CancelSignal> caller_gone = std::make_shared<CancelSignal>();

  bool has_raw_body() const { return body.index() == 1; }
};

}  // namespace fennlow

// In a command body: answers the error of a failed Result, else names its value.
#define FEN_REPLY_TRY(var, expr)                                               \
  auto var##_result = (expr);                                                  \
  if (!var##_result.ok()) return ::fennlow::Reply::fail(var##_result.error()); \
  auto var = std::move(var##_result).value()

// In a command body: answers the error of a failed Result.
#define FEN_REPLY_CHECK(expr)                                                            \
  do {                                                                                   \
    auto fen_reply_check_ = (expr);                                                      \
    if (!fen_reply_check_.ok()) return ::fennlow::Reply::fail(fen_reply_check_.error()); \
  } while (0)

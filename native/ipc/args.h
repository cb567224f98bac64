#pragma once
// Reads a command's arguments from the call's body by exact camelCase key.
// A failure is the shell's plain-text rejection naming the key and command.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/invocation.h"

namespace fennlow {

// Thrown inside a command runner only; the runner turns it into the plain-text answer.
struct ArgRejection : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How the JSON reader describes a value of the wrong type:
// "invalid type: integer `5`, expected a string".
std::string describe_mismatch(const Json& value, const char* expected);

class Args {
 public:
  Args(const std::string& command, const std::variant<Json, Bytes>& body) : command_(command), body_(body) {}

  std::string text(const char* key) const { return required<std::string>(key); }
  // A text argument without a copy: a view into the call's body, valid while
  // the body runs (for texts of many megabytes).
  std::string_view text_view(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const { return optional<std::string>(key); }
  bool flag(const char* key) const { return required<bool>(key); }
  std::optional<bool> opt_flag(const char* key) const { return optional<bool>(key); }
  int64_t integer(const char* key) const { return required<int64_t>(key); }
  std::optional<int64_t> opt_integer(const char* key) const { return optional<int64_t>(key); }
  uint64_t count(const char* key) const { return required<uint64_t>(key); }
  std::optional<uint64_t> opt_count(const char* key) const { return optional<uint64_t>(key); }
  // Counts that must fit 32 bits; a larger one is rejected like a mistyped value.
  std::optional<uint32_t> opt_u32(const char* key) const {
    const auto v = opt_count(key);
    if (v && *v > UINT32_MAX) fail(key, "invalid value: integer `" + std::to_string(*v) + "`, expected u32");
    return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
  }
  uint32_t u32(const char* key) const {
    (void)count(key);  // the rejection of a missing or mistyped value
    return *opt_u32(key);
  }
  double number(const char* key) const { return required<double>(key); }
  std::optional<double> opt_number(const char* key) const { return optional<double>(key); }
  std::vector<std::string> texts(const char* key) const { return required<std::vector<std::string>>(key); }
  // Any JSON value, present and not null... or null when the key holds null.
  Json any(const char* key) const;
  // An object (a record whose keys the command reads itself).
  Json record(const char* key) const;
  std::optional<Json> opt_record(const char* key) const;

  template <class T>
  T required(const char* key) const;
  template <class T>
  std::optional<T> optional(const char* key) const;

  [[noreturn]] void fail(const char* key, const std::string& why) const;

 private:
  const Json* lookup(const char* key) const;
  const std::string& command_;
  const std::variant<Json, Bytes>& body_;
};

}  // namespace fennlow

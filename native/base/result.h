#pragma once
// A value or an AppError: command bodies and helpers report failures as values,
// never by throwing across the dispatcher.
#include <utility>
#include <variant>

#include "base/app_error.h"

namespace fennlow {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}         // NOLINT: implicit on purpose
  Result(AppError error) : v_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const AppError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, AppError> v_;
};

// Result of an operation that has no value of its own.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace fennlow

// Returns the error of a failed Result from the enclosing function.
#define FEN_TRY(var, expr)                             \
  auto var##_result = (expr);                          \
  if (!var##_result.ok()) return var##_result.error(); \
  auto var = std::move(var##_result).value()

#define FEN_CHECK(expr)                                            \
  do {                                                             \
    auto fen_check_result_ = (expr);                               \
    if (!fen_check_result_.ok()) return fen_check_result_.error(); \
  } while (0)

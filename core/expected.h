#pragma once
// Failures are values. Each module declares its own error enum or struct and returns
// std::expected<T, ThatError>; these helpers keep the propagation short.

#include <expected>
#include <string>
#include <utility>

namespace tivro::core {

// The error of modules whose callers only show or log the failure: the system's own message text.
struct ErrorText {
  std::string message;
  bool operator==(const ErrorText&) const = default;
};

inline std::unexpected<ErrorText> error_text(std::string message) {
  return std::unexpected(ErrorText{std::move(message)});
}

}  // namespace tivro::core

// TIVRO_TRY(expr): evaluates an expected-returning expression and returns its error from the
// enclosing function, else yields the value. The enclosing function's error type must be
// constructible from the expression's error type.
#define TIVRO_TRY(expr)                                               \
  ({                                                                  \
    auto&& tivro_try_result_ = (expr);                                \
    if (!tivro_try_result_.has_value())                               \
      return std::unexpected(std::move(tivro_try_result_).error());   \
    std::move(tivro_try_result_).value();                             \
  })

// TIVRO_TRY_VOID(expr): the same for std::expected<void, E>.
#define TIVRO_TRY_VOID(expr)                                          \
  do {                                                                \
    auto&& tivro_try_result_ = (expr);                                \
    if (!tivro_try_result_.has_value())                               \
      return std::unexpected(std::move(tivro_try_result_).error());   \
  } while (false)

#pragma once
// Failures are values. At a module boundary a fallible function is [[nodiscard]] and returns
// std::expected<T, ThatModulesError>, where the error carries a kind that callers branch on and the
// system's message text, which is shown and logged as it stands and never branched on.
//
// A module with no richer error than that declares its kinds and takes the shared shape:
//   enum class VaultErrorKind { Locked, Mismatch, Io };
//   using VaultError = core::Error<VaultErrorKind>;
//   ...  return core::fail(VaultErrorKind::Locked, "Vault is locked");
// Modules whose errors carry more (a status, a retry hint) declare their own struct with a `kind`.

#include <expected>
#include <string>
#include <utility>

namespace tivro::core {

template <class Kind>
struct Error {
  Kind kind{};
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class Kind>
std::unexpected<Error<Kind>> fail(Kind kind, std::string message) {
  return std::unexpected(Error<Kind>{kind, std::move(message)});
}

// The same message under another module's kind, where one module passes another's failure on.
template <class To, class From>
Error<To> rekind(To kind, Error<From> error) {
  return Error<To>{kind, std::move(error.message)};
}

}  // namespace tivro::core

// TIVRO_TRY(expr): evaluates an expected-returning expression and returns its error from the
// enclosing function, else yields the value. The enclosing function's error type must be
// constructible from the expression's error type.
#define TIVRO_TRY(expr)                                                                               \
  ({                                                                                                  \
    auto&& tivro_try_result_ = (expr);                                                                \
    if (!tivro_try_result_.has_value()) return std::unexpected(std::move(tivro_try_result_).error()); \
    std::move(tivro_try_result_).value();                                                             \
  })

// TIVRO_TRY_VOID(expr): the same for std::expected<void, E>.
#define TIVRO_TRY_VOID(expr)                                                                          \
  do {                                                                                                \
    auto&& tivro_try_result_ = (expr);                                                                \
    if (!tivro_try_result_.has_value()) return std::unexpected(std::move(tivro_try_result_).error()); \
  } while (false)

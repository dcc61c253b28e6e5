#pragma once
// The guard around calls into the platform object runtime: an exception that runtime raises inside
// the closure ends only the closure, is logged once as a warning and comes back as an error value.
// Work the closure already did stays done. Programming errors (any other exception) pass through.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "app/platform/platform_exception.h"
#include "core/expected.h"

namespace tivro::utils::runtime_safety {

// The one failure text, whatever the exception: nothing of the exception is kept.
inline constexpr const char* kPlatformExceptionText = "platform object runtime raised an exception";

// The guard's one failure: the platform object runtime raised inside the closure.
enum class RuntimeErrorKind { PlatformRaised };
using RuntimeError = core::Error<RuntimeErrorKind>;

void log_platform_exception();

template <class F>
[[nodiscard]] auto runtime_try(F&& closure) -> std::expected<std::invoke_result_t<F&>, RuntimeError> {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      closure();
      return {};
    } else {
      return closure();
    }
  } catch (const platform::PlatformRaised&) {
    log_platform_exception();
    return core::fail(RuntimeErrorKind::PlatformRaised, kPlatformExceptionText);
  }
}

}  // namespace tivro::utils::runtime_safety

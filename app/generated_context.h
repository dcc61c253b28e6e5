#pragma once
// The generated application context: identity, version and the windows the host creates at start.

#include <expected>
#include <string>

#include "app/platform/app_host.h"
#include "core/expected.h"

namespace tivro::generated_context {

inline constexpr const char* kVersion = "0.1.165";

// Invalid: the context's configuration does not hold together.
enum class ContextErrorKind { Invalid };
using ContextError = core::Error<ContextErrorKind>;

[[nodiscard]] std::expected<platform::AppConfig, ContextError> generate_context();

}  // namespace tivro::generated_context

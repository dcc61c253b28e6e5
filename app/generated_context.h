#pragma once
// The generated application context: identity, version and the windows the host creates at start.

#include <expected>
#include <string>

#include "app/platform/app_host.h"

namespace tivro::generated_context {

inline constexpr const char* kVersion = "0.1.165";

std::expected<platform::AppConfig, std::string> generate_context();

}  // namespace tivro::generated_context

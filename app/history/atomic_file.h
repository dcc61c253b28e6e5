#pragma once
// The one way the history store writes a file: a uniquely named temporary file beside the target
// (".history-payload-" + 6 random letters and digits, created exclusively with mode 0600), fully
// synced, then renamed over the target. A reader sees the old or the new content, never a mix; a
// failure before the rename leaves no temporary file behind.

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/atomic_file.h"

namespace tivro::history {

// `before_rename` runs once the temporary file is synced (tests stop the process there).
[[nodiscard]] std::expected<void, core::IoError> write_atomic(
    const std::filesystem::path& target, std::string_view bytes,
    const std::function<void()>& before_rename = {});

}  // namespace tivro::history

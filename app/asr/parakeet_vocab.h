#pragma once
// The Parakeet engines' vocabulary-boosting list on disk: <base>/parakeet/hotwords.txt, one term per
// line, each line ending with a line feed. The path is handed to the speech bridge.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"

namespace tivro::asr {

// Io: the file or its folder could not be written or removed.
enum class HotwordFileErrorKind { Io };
using HotwordFileError = core::Error<HotwordFileErrorKind>;

// The file's path (written, or already holding exactly these terms); none when `terms` is empty
// (an earlier file is removed). A line break or NUL inside a term becomes a space, so one term
// stays one line.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, HotwordFileError> write_hotword_file(
    const std::filesystem::path& base, const std::vector<std::string>& terms);

}  // namespace tivro::asr

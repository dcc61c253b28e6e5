#include "app/asr/parakeet_vocab.h"

#include <fmt/format.h>

#include "core/atomic_file.h"

namespace tivro::asr {

std::expected<std::optional<std::filesystem::path>, HotwordFileError> write_hotword_file(
    const std::filesystem::path& base, const std::vector<std::string>& terms) {
  const auto path = base / "parakeet" / "hotwords.txt";
  std::error_code ec;
  if (terms.empty()) {
    if (std::filesystem::exists(path, ec)) {
      std::filesystem::remove(path, ec);
      if (ec) {
        return core::fail(
            HotwordFileErrorKind::Io,
            fmt::format("Failed to remove Parakeet hotword file at {}: {}", path.string(), ec.message()));
      }
    }
    return std::optional<std::filesystem::path>{};
  }
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return core::fail(HotwordFileErrorKind::Io,
                        fmt::format("Failed to create Parakeet hotword directory at {}: {}",
                                    path.parent_path().string(), ec.message()));
    }
  }
  std::string content;
  for (const auto& term : terms) {
    for (char c : term) content.push_back(c == '\n' || c == '\r' || c == '\0' ? ' ' : c);
    content.push_back('\n');
  }
  if (auto existing = core::read_file(path); existing && *existing == content) return path;
  if (auto written = core::write_file_atomically(path, content, 0644); !written) {
    return core::fail(HotwordFileErrorKind::Io, fmt::format("Failed to write Parakeet hotword file at {}: {}",
                                                            path.string(), written.error().message));
  }
  return path;
}

}  // namespace tivro::asr

#pragma once
// Whole-file writes that never leave a torn file behind: the bytes go to a temporary file beside the
// target ("." + name + "." + counter + ".tmp"), are synced to disk, and replace the target by rename;
// the folder is synced so the rename itself survives a crash.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tivro::core {

struct IoError {
  std::filesystem::path path;
  int code = 0;  // errno
  std::string message;
};

[[nodiscard]] std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                                                 std::string_view bytes, mode_t mode = 0600);

// Reads a whole file; a missing file is an IoError with code ENOENT.
[[nodiscard]] std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

}  // namespace tivro::core

#pragma once
// Where the program's files live: the data folder shared by every account (models, logs, preferences,
// the lifetime lock), the content folder of the account that is open, and folders derived from them.
// Nothing here creates anything on disk; callers create what they write.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"

namespace tivro::app_paths {

// NoHome: no home folder can be found. NoAccount: no account's content folder is open.
enum class PathErrorKind { NoHome, NoAccount };
using PathError = core::Error<PathErrorKind>;

// The per-user application-data folder: $XDG_DATA_HOME when it is an absolute path, else the home
// folder joined with ".local/share". The home folder comes from $HOME, else from the user database.
// Fails with a message when no home folder can be found at all: writing the program's files relative
// to whatever the working folder happens to be would scatter them or fail later.
[[nodiscard]] std::expected<std::filesystem::path, PathError> resolve_base_data_dir();

// As resolve_base_data_dir; when that fails, the empty path (start-up refuses to run in that case, so
// a running program never sees it).
std::filesystem::path base_data_dir();
std::filesystem::path primary_data_dir();
std::vector<std::filesystem::path> data_dir_candidates();
std::filesystem::path existing_data_dir();
std::filesystem::path app_data_dir();
void fix_app_data_dir(const std::filesystem::path& path);
std::filesystem::path embedding_models_dir();

std::optional<std::filesystem::path> content_dir();
[[nodiscard]] std::expected<std::filesystem::path, PathError> require_content_dir();
void set_content_dir(std::optional<std::filesystem::path> path);

inline constexpr const char* kNoAccountOpen = "No account is open.";

namespace testing {
// Forgets the fixed data folder and the content folder, so each test starts as a fresh process.
void reset_for_tests();
}  // namespace testing

}  // namespace tivro::app_paths

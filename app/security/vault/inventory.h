#pragma once
// Which files and databases of a data root hold data that only an existing master key can open.
// Creating a new vault over such data would make it unreadable for good. These functions only read
// the file system, need no unlocked vault, and fold every inspection error into the cautious answer.

#include <filesystem>
#include <vector>

namespace tivro::security::vault {

enum class EnvelopeProbe { Yes, No, Absent };

// history/history.db and meetings.db when they exist and are not plain SQLite files.
std::vector<std::filesystem::path> encrypted_databases(const std::filesystem::path& root);
// The five small stores written as envelopes, always all five.
std::vector<std::filesystem::path> envelope_files(const std::filesystem::path& root);
EnvelopeProbe file_has_envelope_magic(const std::filesystem::path& path);
bool has_encrypted_data(const std::filesystem::path& root);

}  // namespace tivro::security::vault

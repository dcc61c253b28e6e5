#include "app/security/vault/inventory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/accounts/plaintext.h"
#include "core/atomic_file.h"

namespace fs = std::filesystem;

namespace tivro::security::vault {

namespace {

// Reads up to n bytes from the start. ENOENT gives -1 with errno set; other failures -2.
long read_prefix(const fs::path& path, char* buf, std::size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? -1 : -2;
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return -2;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return static_cast<long>(got);
}

// Walks `dir` without following links; calls `visit(entry)` for every non-folder entry. Returns true
// as soon as `visit` does or the walk fails.
template <class Visit>
bool walk_finds(const fs::path& dir, Visit visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return true;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return true;
    std::error_code st_ec;
    auto status = it->symlink_status(st_ec);
    if (st_ec) return true;
    if (fs::is_directory(status)) continue;
    if (visit(it->path(), status)) return true;
  }
  return static_cast<bool>(ec);
}

}  // namespace

std::vector<fs::path> encrypted_databases(const fs::path& root) {
  std::vector<fs::path> out;
  for (const fs::path& candidate : {root / "history" / "history.db", root / "meetings.db"}) {
    char header[16];
    long n = read_prefix(candidate, header, sizeof header);
    if (n == -1) continue;
    if (n == -2) {
      out.push_back(candidate);
      continue;
    }
    if (n < 16) continue;
    if (std::memcmp(header, "SQLite format 3\0", 16) != 0) out.push_back(candidate);
  }
  return out;
}

std::vector<fs::path> envelope_files(const fs::path& root) {
  return {root / "dictionary.json", root / "smart_inserts.json", root / "user_hotword_stats.json",
          root / "preferences_sensitive.enc", root / "style_store.enc"};
}

EnvelopeProbe file_has_envelope_magic(const fs::path& path) {
  char magic[4];
  long n = read_prefix(path, magic, sizeof magic);
  if (n == -1) return EnvelopeProbe::Absent;
  if (n == -2) return EnvelopeProbe::Yes;
  if (n < 4) return EnvelopeProbe::No;
  return std::memcmp(magic, "QSV1", 4) == 0 ? EnvelopeProbe::Yes : EnvelopeProbe::No;
}

bool has_encrypted_data(const fs::path& root) {
  std::error_code ec;
  auto root_status = fs::symlink_status(root, ec);
  const bool root_exists = !ec && root_status.type() != fs::file_type::not_found;
  if (ec && ec != std::errc::no_such_file_or_directory) return true;
  if (root_exists && !fs::is_directory(root_status)) return true;

  if (root_exists) {
    for (const char* rel :
         {"history/transcripts", "history/metadata", "history/rewrites", "history/professional-notes",
          "history/audio", "history/dictation-rescue", "meeting_audio", "meeting_artifacts"}) {
      const fs::path dir = root / rel;
      std::error_code dir_ec;
      auto st = fs::symlink_status(dir, dir_ec);
      if (dir_ec == std::errc::no_such_file_or_directory || st.type() == fs::file_type::not_found) continue;
      if (dir_ec) return true;
      const bool rescue = std::string(rel) == "history/dictation-rescue";
      bool found = walk_finds(dir, [&](const fs::path& p, const fs::file_status& status) {
        if (!fs::is_regular_file(status)) return true;
        auto bytes = core::read_file(p);
        if (!bytes) return true;
        if (bytes->empty()) return false;
        return !rescue || !accounts::looks_like_plaintext(*bytes);
      });
      if (found) return true;
    }
    bool found = walk_finds(root, [](const fs::path& p, const fs::file_status& status) {
      if (p.extension() != ".sqlcipher") return false;
      if (!fs::is_regular_file(status)) return true;
      std::error_code size_ec;
      auto size = fs::file_size(p, size_ec);
      return size_ec || size > 0;
    });
    if (found) return true;
  }

  {
    std::error_code style_ec;
    auto size = fs::file_size(root / "style_store.enc", style_ec);
    if (style_ec && style_ec != std::errc::no_such_file_or_directory) return true;
    if (!style_ec && size > 0) return true;
  }
  if (!encrypted_databases(root).empty()) return true;
  for (const auto& file : envelope_files(root))
    if (file_has_envelope_magic(file) == EnvelopeProbe::Yes) return true;
  for (const char* rel : {"history/transcripts", "history/metadata", "history/rewrites",
                          "history/professional-notes", "history/audio"}) {
    std::vector<fs::path> pending{root / rel};
    while (!pending.empty()) {
      fs::path dir = pending.back();
      pending.pop_back();
      std::error_code list_ec;
      fs::directory_iterator it(dir, list_ec);
      if (list_ec == std::errc::no_such_file_or_directory) continue;
      if (list_ec) return true;
      for (fs::directory_iterator end; it != end; it.increment(list_ec)) {
        if (list_ec) return true;
        std::error_code type_ec;
        auto st = it->symlink_status(type_ec);
        if (type_ec) return true;
        if (fs::is_directory(st)) {
          pending.push_back(it->path());
        } else if (file_has_envelope_magic(it->path()) == EnvelopeProbe::Yes) {
          return true;
        }
      }
      if (list_ec) return true;
    }
  }
  {
    std::error_code list_ec;
    fs::directory_iterator it(root / "history", list_ec);
    if (list_ec && list_ec != std::errc::no_such_file_or_directory) return true;
    if (!list_ec) {
      for (fs::directory_iterator end; it != end; it.increment(list_ec)) {
        if (list_ec) return true;
        if (it->path().filename().string().starts_with("history.db.corrupt-")) return true;
      }
      if (list_ec) return true;
    }
  }
  return false;
}

}  // namespace tivro::security::vault

#include "app/base/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <shared_mutex>

#include "core/log.h"

namespace tivro::app_paths {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPrimaryName = "tivro";
constexpr const char* kCapitalisedName = "Tivro";

// The fixed folder is set at most once and read without blocking.
std::atomic<const fs::path*> g_fixed{nullptr};

std::shared_mutex g_content_mutex;
std::optional<fs::path> g_content;

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, PathError> resolve_base_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    fs::path p(xdg);
    if (p.is_absolute()) return p;
  }
  auto home = home_dir();
  if (!home) {
    return core::fail(
        PathErrorKind::NoHome,
        "Cannot find the user's home folder (HOME is unset and the user database has no entry)");
  }
  return *home / ".local" / "share";
}

fs::path base_data_dir() {
  return resolve_base_data_dir().value_or(fs::path{});
}

fs::path primary_data_dir() {
  return base_data_dir() / kPrimaryName;
}

std::vector<fs::path> data_dir_candidates() {
  auto base = base_data_dir();
  std::vector<fs::path> out{base / kPrimaryName};
  auto second = base / kCapitalisedName;
  if (second != out.front()) out.push_back(second);
  return out;
}

fs::path existing_data_dir() {
  auto candidates = data_dir_candidates();
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return candidates.front();
}

fs::path app_data_dir() {
  if (const fs::path* fixed = g_fixed.load(std::memory_order_acquire)) return *fixed;
  return existing_data_dir();
}

void fix_app_data_dir(const fs::path& path) {
  auto* candidate = new fs::path(path);
  const fs::path* expected = nullptr;
  if (g_fixed.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) return;
  // The first value stays for the life of the process.
  bool same = *expected == *candidate;
  delete candidate;
  if (!same)
    core::log::get("tivro::app_paths")->warn("App data directory already fixed; keeping the first value");
}

fs::path embedding_models_dir() {
  return app_data_dir() / "embedding-models";
}

std::optional<fs::path> content_dir() {
  std::shared_lock lock(g_content_mutex);
  return g_content;
}

std::expected<fs::path, PathError> require_content_dir() {
  auto dir = content_dir();
  if (!dir) return core::fail(PathErrorKind::NoAccount, kNoAccountOpen);
  return *dir;
}

void set_content_dir(std::optional<fs::path> path) {
  std::unique_lock lock(g_content_mutex);
  g_content = std::move(path);
}

namespace testing {
void reset_for_tests() {
  // The old value is leaked on purpose: a reader may still hold a reference to it.
  g_fixed.store(nullptr, std::memory_order_release);
  set_content_dir(std::nullopt);
}
}  // namespace testing

}  // namespace tivro::app_paths

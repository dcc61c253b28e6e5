#include "core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tivro::core {
namespace {

std::atomic<unsigned long> temp_counter{0};

IoError io_error(const std::filesystem::path& path, int code, std::string_view what) {
  return IoError{path, code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                   mode_t mode) {
  auto dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path temp;
  int raw = -1;
  // O_EXCL: two writers (threads or processes) never share a temporary file.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = dir / ("." + path.filename().string() + "." + std::to_string(temp_counter.fetch_add(1)) + ".tmp");
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (raw < 0 && errno != EEXIST) return std::unexpected(io_error(temp, errno, "cannot create"));
  }
  if (raw < 0) return std::unexpected(io_error(temp, EEXIST, "cannot create"));
  Fd fd(raw);
  auto fail = [&](int code, std::string_view what) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(io_error(temp, code, what));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, "cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno, "cannot sync");
  if (fd.release_and_close() != 0) return fail(errno, "cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno, "cannot replace");
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);  // best effort: some file systems refuse to sync a folder
    ::close(dir_fd);
  }
  return {};
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(io_error(path, errno, "cannot open"));
  Fd fd(raw);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, errno, "cannot read"));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace tivro::core

#include "app/history/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tivro::history {

namespace {
core::IoError io_error(const std::filesystem::path& path, int code) {
  return core::IoError{path, code, path.string() + ": " + std::strerror(code)};
}
}  // namespace

std::expected<void, core::IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                const std::function<void()>& before_rename) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(core::IoError{folder, ec.value(), folder.string() + ": " + ec.message()});

  // mkostemp draws the 6 letters and digits, creates the file exclusively with mode 0600 and retries
  // on collisions.
  std::string tmp = (folder / ".history-payload-XXXXXX").string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(folder, errno));
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(target, code));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(target, code));
  }
  if (before_rename) before_rename();
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(target, code));
  }
  return {};
}

}  // namespace tivro::history

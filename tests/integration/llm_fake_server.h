#pragma once
// Helpers for tests that start the stand-in language-model server as a real child process.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace tivro::testing {

// The build's resources/bin folder. TIVRO_RESOURCE_BIN_DIR names it relative to this test binary's
// folder, so that the binary compiles the same in any checkout.
inline std::filesystem::path resource_bin_dir() {
  static const std::filesystem::path dir =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / TIVRO_RESOURCE_BIN_DIR)
          .lexically_normal();
  return dir;
}

inline std::filesystem::path fake_llama_server_path() {
  return resource_bin_dir() / "tivro-llm-x64";
}

// Writes a scenario file and points the fake at it for the life of the object.
class FakeScenario {
 public:
  FakeScenario(const TempDir& dir, const nlohmann::json& scenario)
      : path_(dir / "scenario.json"), env_("TIVRO_FAKE_LLAMA_SCENARIO", path_.c_str()) {
    std::ofstream(path_) << scenario.dump();
  }
  void rewrite(const nlohmann::json& scenario) { std::ofstream(path_) << scenario.dump(); }

 private:
  std::filesystem::path path_;
  ScopedEnv env_;
};

inline void write_model_file(const std::filesystem::path& path, std::size_t bytes = 16) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'g');
}

// True when no process with this id exists any more (killed and reaped).
inline bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

inline std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

}  // namespace tivro::testing

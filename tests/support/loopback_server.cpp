#include "tests/support/loopback_server.h"

#include <stdexcept>

namespace tivro::testing {

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The socket listens from bind on, so a client may connect before the accept loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

void LoopbackServer::stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

}  // namespace tivro::testing

#include "tests/support/loopback_server.h"

#include <stdexcept>

#include "tests/fakes/serve.h"

namespace tivro::testing {

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = fakes::serve_in_background(server_);
}

void LoopbackServer::stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

}  // namespace tivro::testing

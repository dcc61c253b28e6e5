#pragma once
// An HTTP server on 127.0.0.1 and a free port, for tests of clients and stand-in services. Routes are
// added on server() before start(); the destructor stops the server and joins its thread.

#include <httplib.h>

#include <string>
#include <thread>

namespace tivro::testing {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }

  // Binds to a free loopback port and serves on a thread; returns once requests are accepted.
  void start();
  void stop();

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tivro::testing

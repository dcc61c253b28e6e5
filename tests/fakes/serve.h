#pragma once
// Runs a bound cpp-httplib server's accept loop on a thread of its own. A stop() issued before the
// loop marks itself running would be lost and the loop would never end, so this returns only once
// the loop runs (or has already ended). The library offers no notification for that moment; the loop
// sets its flag first thing, so the wait lasts only until the new thread is scheduled.

#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tivro::fakes {

inline std::thread serve_in_background(httplib::Server& server) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread loop([&server, ended] {
    server.listen_after_bind();
    ended->store(true);
  });
  while (!server.is_running() && !ended->load()) std::this_thread::yield();
  return loop;
}

}  // namespace tivro::fakes

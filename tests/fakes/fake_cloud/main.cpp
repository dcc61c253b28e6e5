// fake_cloud [--port N]: serves the stand-in cloud on 127.0.0.1 until SIGINT or SIGTERM; prints the
// port it listens on.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/fakes/fake_cloud/fake_cloud.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  tivro::fakes::FakeCloud cloud;
  cloud.start(port);
  std::printf("fake_cloud listening on %d\n", cloud.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  cloud.stop();
  return 0;
}

#include <csignal>
#include <cstdio>

// Until the launch sequence is in place the program only waits for the end of its life: SIGINT or
// SIGTERM ends it cleanly with status 0.
int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::puts("tivro: running; stop with Ctrl-C");
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

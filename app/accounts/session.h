#pragma once
// The account session as the shared state sees it: a guard that ties work to the account session it
// began in, and the set of in-flight dictation works of that session.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/records/revocation.h"

namespace tivro::accounts::session {

class SessionGuard {
 public:
  // Takes the current account-session generation of the process-wide board.
  static SessionGuard capture();
  static SessionGuard capture_on(std::shared_ptr<core::records::RevocationBoard> board);

  std::uint64_t generation() const { return generation_; }
  // True while no account switch happened since the guard was taken.
  bool is_current() const { return board_ && board_->generation() == generation_; }
  // Runs `work` under the board's lock only while the guard is current; none when it is not.
  template <class F>
  auto publish(F&& work) -> std::optional<decltype(work())> {
    std::optional<decltype(work())> out;
    if (!board_) return out;
    board_->run_if_current(generation_, [&] { out.emplace(work()); });
    return out;
  }

 private:
  std::shared_ptr<core::records::RevocationBoard> board_;
  std::uint64_t generation_ = 0;
};

// A piece of work of the account session; dropping the last handle ends it.
struct Work {
  virtual ~Work() = default;
};

// The in-flight dictation works of the account session.
class WorkSet {
 public:
  void set_recording(std::shared_ptr<Work> work);
  // Removes and returns the recording's work (none when absent).
  std::shared_ptr<Work> take_recording();

 private:
  std::mutex mutex_;
  std::shared_ptr<Work> recording_;
};

}  // namespace tivro::accounts::session

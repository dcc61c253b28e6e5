#pragma once
// The records revocation board: one process-wide account-session generation. Work captures the
// generation when it starts; an account switch advances it, so work that began under the previous
// account can tell that its results must not be published.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tivro::core::records {

class RevocationBoard {
 public:
  std::uint64_t generation() const;
  // Moves to the next generation and wakes the waiters of the session-changed notice.
  std::uint64_t advance();

  // Runs `work` while holding the board's lock, only when the generation still equals `expected`;
  // returns whether it ran.
  template <class F>
  bool run_if_current(std::uint64_t expected, F&& work) {
    std::lock_guard lock(mutex_);
    if (generation_ != expected) return false;
    std::forward<F>(work)();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 1;
};

// The process-wide board.
std::shared_ptr<RevocationBoard> board();

}  // namespace tivro::core::records

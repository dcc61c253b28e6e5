#include "app/accounts/session.h"

namespace tivro::accounts::session {

SessionGuard SessionGuard::capture() {
  return capture_on(core::records::board());
}

SessionGuard SessionGuard::capture_on(std::shared_ptr<core::records::RevocationBoard> board) {
  SessionGuard g;
  g.generation_ = board->generation();
  g.board_ = std::move(board);
  return g;
}

void WorkSet::set_recording(std::shared_ptr<Work> work) {
  std::lock_guard lock(mutex_);
  recording_ = std::move(work);
}

std::shared_ptr<Work> WorkSet::take_recording() {
  std::lock_guard lock(mutex_);
  return std::exchange(recording_, nullptr);
}

}  // namespace tivro::accounts::session

#include "core/records/revocation.h"

namespace tivro::core::records {

std::uint64_t RevocationBoard::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::uint64_t RevocationBoard::advance() {
  std::uint64_t now;
  {
    std::lock_guard lock(mutex_);
    now = ++generation_;
  }
  changed_.notify_all();
  return now;
}

std::shared_ptr<RevocationBoard> board() {
  static auto instance = std::make_shared<RevocationBoard>();
  return instance;
}

}  // namespace tivro::core::records

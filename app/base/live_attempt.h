#pragma once
// The live record of one dictation attempt, shared by handle between the start, stop and cancel flows.

#include <memory>
#include <mutex>

namespace tivro {

class LiveDictationAttempt {
 public:
  // Marks that the attempt started a cloud route.
  void start_cloud() {
    std::lock_guard lock(mutex_);
    cloud_started_ = true;
  }
  void mark_cancelled() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  bool cloud_started() const {
    std::lock_guard lock(mutex_);
    return cloud_started_;
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  mutable std::mutex mutex_;
  bool cloud_started_ = false;
  bool cancelled_ = false;
};

}  // namespace tivro

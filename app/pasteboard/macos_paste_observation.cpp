#include "app/pasteboard/macos_paste_observation.h"

namespace tivro::pasteboard::macos_paste_observation {
namespace {

std::mutex slot_mutex;
std::weak_ptr<Observation> slot;

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return 0;
  std::size_t count = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size()))
    ++count;
  return count;
}

}  // namespace

bool occurrences_grew(const std::string& before, const std::string& after, const std::string& expected) {
  return before != after && occurrences(after, expected) > occurrences(before, expected);
}

std::shared_ptr<Observation> Observation::prepare(std::int32_t pid, std::string expected_text) {
  if (pid <= 0) return nullptr;
  std::lock_guard lock(slot_mutex);
  if (auto current = slot.lock(); current && !current->settled()) return nullptr;
  auto observation = std::make_shared<Observation>(pid, std::move(expected_text));
  slot = observation;
  return observation;
}

std::shared_ptr<Observation> Observation::active() {
  std::lock_guard lock(slot_mutex);
  auto current = slot.lock();
  return current && !current->settled() ? current : nullptr;
}

Observation::~Observation() {
  std::optional<core::Task<void>> watch;
  {
    std::lock_guard lock(mutex_);
    watch = std::move(watch_);
  }
  if (watch) watch->request_stop();
}

void Observation::note_paste_keystroke(core::Clock::time_point at) {
  if (closed_.load()) return;
  keystrokes_.fetch_add(1);
  std::lock_guard lock(mutex_);
  last_keystroke_ = at;
}

void Observation::close_to_keystrokes() {
  closed_.store(true);
}

void Observation::set_baseline(std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  baseline_ = std::move(value);
}

void Observation::arm(core::Runtime& runtime, FieldReader reader) {
  std::optional<std::string> baseline;
  {
    std::lock_guard lock(mutex_);
    if (armed_) return;
    armed_ = true;
    baseline = baseline_;
  }
  // The watch holds the observation only weakly: an observation nobody needs any more ends it.
  std::weak_ptr<Observation> weak = Observation::active();
  if (weak.expired() || weak.lock().get() != this) {
    // Not the installed observation (superseded): nothing to watch, settle at once.
    settle();
    return;
  }
  auto& clock = runtime.clock();
  auto task = runtime.spawn(
      [weak, reader = std::move(reader), baseline, &clock](std::stop_token stop) {
        auto deadline = clock.now() + kWatchLimit;
        while (!stop.stop_requested()) {
          auto self = weak.lock();
          if (!self) return;
          auto now_value = reader ? reader() : std::nullopt;
          if (now_value && baseline && occurrences_grew(*baseline, now_value->value, self->expected_text())) {
            self->mark_insertion_seen();
            break;
          }
          if (clock.now() >= deadline) break;
          self.reset();
          clock.sleep_for(kWatchInterval, stop);
        }
        if (auto self = weak.lock()) self->settle();
      },
      "paste_observation_watch");
  std::lock_guard lock(mutex_);
  watch_ = std::move(task);
}

bool Observation::armed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

void Observation::mark_insertion_seen() {
  std::lock_guard lock(mutex_);
  seen_ = true;
}

bool Observation::insertion_seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void Observation::settle() {
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
  }
  settled_cv_.notify_all();
}

bool Observation::settled() const {
  std::lock_guard lock(mutex_);
  return settled_;
}

bool Observation::wait_settled(core::Clock& clock, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return clock.wait_until(
      lock, settled_cv_, core::Clock::time_point::max(), [&] { return settled_; }, std::move(stop));
}

bool Proof::confirm_if_proven(Observation& o) {
  std::lock_guard lock(o.mutex_);
  if (o.decision_) return *o.decision_;
  if (!o.proven_locked()) return false;
  o.decision_ = true;
  return true;
}

bool Proof::reject_unless_proven(Observation& o) {
  std::lock_guard lock(o.mutex_);
  if (o.decision_) return *o.decision_;
  o.decision_ = o.proven_locked();
  return *o.decision_;
}

}  // namespace tivro::pasteboard::macos_paste_observation

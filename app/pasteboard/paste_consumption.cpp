#include "app/pasteboard/paste_consumption.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "core/ascii.h"
#include "core/log.h"

namespace tivro::pasteboard::paste_consumption {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 7> kAllowList{"com.anthropic.claudefordesktop",
                                                     "com.anysphere.sand",
                                                     "com.exafunction.windsurf",
                                                     "com.google.chrome",
                                                     "com.openai.chat",
                                                     "com.openai.codex",
                                                     "com.tinyspeck.slackmacgap"};

}  // namespace

std::optional<core::Clock::time_point> ReadSignal::first_read() const {
  std::lock_guard lock(mutex_);
  return first_read_;
}

std::optional<core::Clock::time_point> ReadSignal::last_read() const {
  std::lock_guard lock(mutex_);
  return last_read_;
}

void ReadSignal::record(core::Clock::time_point at) {
  std::lock_guard lock(mutex_);
  if (!first_read_) first_read_ = at;
  last_read_ = at;
}

void PasteConsumption::set_keystroke_observer(KeystrokeObserver observer) {
  std::lock_guard lock(observer_mutex_);
  observer_ = std::move(observer);
}

void PasteConsumption::note_paste_keystroke() {
  auto now = clock_->now();
  KeystrokeObserver observer;
  {
    std::lock_guard lock(observer_mutex_);
    observer = observer_;
  }
  if (observer) observer(now);
  std::lock_guard lock(keystroke_mutex_);
  if (!last_keystroke_ || *last_keystroke_ < now) last_keystroke_ = now;
}

std::optional<core::Clock::time_point> PasteConsumption::last_paste_keystroke_at() const {
  std::lock_guard lock(keystroke_mutex_);
  return last_keystroke_;
}

void PasteConsumption::record_clipboard_read(ReadSignal& signal) {
  auto now = clock_->now();
  auto keystroke = last_paste_keystroke_at();
  if (keystroke && signal.written_at() <= *keystroke && *keystroke <= now) {
    signal.record(now);
    return;
  }
  auto elapsed = now > signal.written_at() ? now - signal.written_at() : core::Clock::duration::zero();
  if (elapsed <= 1500ms && !fast_restore_disabled_.exchange(true)) {
    core::log::get("tivro::pasteboard::paste_consumption")
        ->warn(
            "Clipboard was read before Tivro pasted; fast clipboard restore is off for this session "
            "ms_after_write={}",
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
}

bool PasteConsumption::fast_restore_eligible(const std::optional<std::string>& bundle_id) const {
  if (fast_restore_disabled_.load()) return false;
  if (std::getenv(kDisableFastRestoreEnv) != nullptr) return false;
  return bundle_allowlisted(bundle_id);
}

bool bundle_allowlisted(const std::optional<std::string>& bundle_id) {
  if (!bundle_id) return false;
  for (auto entry : kAllowList) {
    if (entry.size() != bundle_id->size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < entry.size() && equal; ++i)
      equal = core::ascii_to_lower(entry[i]) == core::ascii_to_lower((*bundle_id)[i]);
    if (equal) return true;
  }
  return false;
}

}  // namespace tivro::pasteboard::paste_consumption

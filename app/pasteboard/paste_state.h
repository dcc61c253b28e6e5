#pragma once
// The part of the application state that paste delivery reads and writes. The application state
// holds one of these (shared); each field has its own lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/pasteboard/focus_inspector.h"
#include "app/pasteboard/session.h"
#include "app/pasteboard/settings.h"
#include "core/clock.h"

namespace tivro::pasteboard {

// The application the service handler recorded when the recording started.
struct SourceApplication {
  std::optional<std::string> bundle_id;
  std::optional<std::int32_t> pid;
};

template <class T>
struct Guarded {
  mutable std::mutex mutex;
  T value{};

  T get() const {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(T v) {
    std::lock_guard lock(mutex);
    value = std::move(v);
  }
};

struct PasteState {
  explicit PasteState(std::shared_ptr<core::Clock> clock) : sessions_store(std::move(clock)) {}

  Guarded<PasteSettings> settings;

  std::mutex sessions_mutex;  // guards sessions_store; the paste run only tries it
  session::PasteSessionStore sessions_store;

  Guarded<std::optional<focus_inspector::AppInfo>> recording_app_context;
  Guarded<std::optional<focus_inspector::AppInfo>> detected_app_context;
  Guarded<std::optional<focus_inspector::AppInfo>> fallback_app_context;
  Guarded<std::optional<SourceApplication>> source_application;

  Guarded<std::vector<std::string>> selected_languages;
  Guarded<std::string> selected_language;

  std::atomic<bool> auto_tag_contacts_enabled{false};
  std::atomic<bool> slack_auto_tag_enabled{false};
  std::atomic<bool> workspace_indexing_enabled{false};
  std::atomic<std::uint64_t> latest_recording_duration_ms{0};
};

}  // namespace tivro::pasteboard

#include "app/commands/recording/assistant_capture_quality.h"

#include <array>
#include <mutex>
#include <utility>

#include "app/state/app_state.h"
#include "core/ascii.h"
#include "core/log.h"

namespace tivro::commands::recording {
namespace {

struct LastCaptureApp {
  std::mutex mutex;
  std::optional<std::string> label;
};

LastCaptureApp& last_capture_app() {
  static LastCaptureApp value;
  return value;
}

}  // namespace

void reset_assistant_session(AssistantCells& cells, std::uint64_t session_id) {
  cells.assistant_session.set(core::Json{{"session_id", session_id}});
}

std::string_view assistant_capture_time_bucket(std::chrono::milliseconds elapsed) {
  const auto t = elapsed.count();
  if (t < 100) return "<100ms";
  if (t < 250) return "100-250ms";
  if (t < 500) return "250-500ms";
  if (t < 1000) return "500ms-1s";
  return "1s+";
}

std::string assistant_app_label(std::string_view bundle_id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kKnown{{
      {"com.tinyspeck.slackmacgap", "slack"},
      {"com.apple.MobileSMS", "messages"},
      {"com.apple.mail", "mail"},
      {"com.microsoft.Outlook", "outlook"},
      {"com.microsoft.teams2", "teams"},
      {"ru.keepcoder.Telegram", "telegram"},
      {"net.whatsapp.WhatsApp", "whatsapp"},
      {"com.hnc.Discord", "discord"},
      {"com.readdle.smartemail-Mac", "spark"},
  }};
  const auto id = core::ascii_trim(bundle_id, " \t\n");
  for (const auto& [known, label] : kKnown)
    if (id == known) return std::string(label);
  return "other";
}

std::optional<std::string> last_assistant_capture_app() {
  auto& last = last_capture_app();
  std::lock_guard lock(last.mutex);
  return last.label;
}

core::Json assistant_capture_quality_event(const AssistantCells& cells, std::chrono::milliseconds elapsed,
                                           const std::optional<std::string>& frontmost_bundle_id) {
  bool captured = false;
  {
    auto session = cells.assistant_session.lock();
    if (!session.poisoned())
      captured = session->is_object() && session->contains(kAssistantReferenceKey) &&
                 !(*session)[std::string(kAssistantReferenceKey)].is_null();
  }
  const auto label = assistant_app_label(frontmost_bundle_id.value_or(""));
  {
    auto& last = last_capture_app();
    std::lock_guard lock(last.mutex);
    last.label = label;
  }
  return core::Json{{"event", "assistant_capture_completed"},
                    {"outcome", captured ? "flat" : "abstained"},
                    {"reason", captured ? "captured" : "no_context"},
                    {"time_bucket", std::string(assistant_capture_time_bucket(elapsed))},
                    {"app", label}};
}

void emit_assistant_capture_quality(const platform::AppHandle& app, const AssistantCells& cells,
                                    std::chrono::milliseconds elapsed,
                                    const std::optional<std::string>& frontmost_bundle_id) {
  auto event = assistant_capture_quality_event(cells, elapsed, frontmost_bundle_id);
  if (auto r = app.emit(kAssistantQualityEvent, event); !r)
    core::log::get("tivro::assistant::quality_events")
        ->debug("assistant quality event not emitted: {}", r.error().message);
}

}  // namespace tivro::commands::recording

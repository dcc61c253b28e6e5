#include "app/toggle_hotkey.h"

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "core/enum_text.h"
#include "core/json.h"
#include "core/log.h"

namespace tivro::toggle_hotkey {
namespace {

using platform::Shortcut;
using platform::ShortcutEvent;
using platform::ShortcutState;

TIVRO_DEFINE_LOGGER("tivro::toggle_hotkey");

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string remove_all(std::string text, std::string_view part) {
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part))
    text.erase(pos, part.size());
  return text;
}

std::string strip_modifier_symbols(std::string_view text) {
  std::string out(text);
  for (std::string_view symbol : {"⌘", "⌃", "⌥", "⇧"}) out = remove_all(std::move(out), symbol);
  return out;
}

// The main key of the text once its modifier symbols are gone: only an exact supported name counts, so
// that a multi-letter key name (PageDown, Num5, Clear) is never registered as some other key.
std::expected<std::string, ToggleHotkeyError> main_key_code(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"Space", "Space"}, {"↩", "Enter"},     {"⇥", "Tab"},        {"⎋", "Escape"},    {"↑", "ArrowUp"},
      {"↓", "ArrowDown"}, {"←", "ArrowLeft"}, {"→", "ArrowRight"}, {"`", "Backquote"}, {"~", "Backquote"},
  };
  const std::string rest = strip_modifier_symbols(text);
  for (const auto& [name, code] : kNamed) {
    if (rest == name) return std::string(code);
  }
  if (rest.size() >= 2 && rest[0] == 'F' &&
      std::all_of(rest.begin() + 1, rest.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    const std::string digits = rest.substr(1);
    if (digits.size() <= 2) {
      int n = std::stoi(digits);
      if (n >= 1 && n <= 12 && digits[0] != '0') return "F" + std::to_string(n);
    }
    return core::fail(ToggleHotkeyErrorKind::InvalidHotkey, "Unsupported function key");
  }
  if (rest.size() == 1 && std::isdigit(static_cast<unsigned char>(rest[0]))) return "Digit" + rest;
  if (rest.size() == 1 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    return std::string("Key") + core::ascii_to_upper(rest[0]);
  }
  return core::fail(ToggleHotkeyErrorKind::InvalidHotkey, "Could not infer main key from hotkey string");
}

std::string_view reason_text(platform::ShortcutFailureKind kind) {
  static constexpr auto kTexts = core::make_enum_texts<platform::ShortcutFailureKind>(
      "ShortcutFailureKind", "OS error", "invalid shortcut", "OS registration rejected", "already registered",
      "registration error");
  return kTexts.text(kind);
}

std::string describe(const std::string& hands_free, const std::optional<std::string>& hold) {
  return "(hands-free='" + hands_free + "', hold='" + hold.value_or("") + "')";
}

}  // namespace

core::Json to_json(const ToggleHotkeyEvent& event) {
  core::Json j = core::Json::object();
  j["timestamp"] = event.timestamp;
  j["key_combination"] = event.key_combination;
  j["action"] = event.action;
  j["success"] = event.success;
  j["message"] = core::json_or_null(event.message);
  return j;
}

bool is_modifier_only_hotkey(std::string_view text) {
  std::string compact;
  for (unsigned char c : text) {
    if (!core::ascii_is_space(static_cast<char>(c))) compact.push_back(static_cast<char>(c));
  }
  if (compact.empty()) return false;
  const std::string lower = core::ascii_lower(compact);
  if (contains(lower, "fn") || contains(compact, "𝑓") || contains(compact, "🌐")) return false;
  return strip_modifier_symbols(compact).empty();
}

bool is_high_function_key_hotkey(std::string_view text) {
  std::string compact;
  for (unsigned char c : text) {
    if (!core::ascii_is_space(static_cast<char>(c))) compact.push_back(static_cast<char>(c));
  }
  static constexpr std::string_view kKeys[] = {"F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20"};
  const std::string rest = strip_modifier_symbols(compact);
  return std::find(std::begin(kKeys), std::end(kKeys), rest) != std::end(kKeys);
}

std::expected<ParsedHotkey, ToggleHotkeyError> parse_hotkey_string(std::string_view text) {
  ParsedHotkey parsed;
  if (contains(text, "⌘")) parsed.modifiers |= platform::kShortcutCommand;
  if (contains(text, "⌃")) parsed.modifiers |= platform::kShortcutControl;
  if (contains(text, "⌥")) parsed.modifiers |= platform::kShortcutOption;
  if (contains(text, "⇧")) parsed.modifiers |= platform::kShortcutShift;
  if (contains(text, "Fn") || contains(text, "𝑓") || contains(text, "🌐")) {
    logger()->info("Fn/Globe key detected in hotkey");
    parsed.kind = ParsedHotkey::Kind::FnGlobe;
    return parsed;
  }
  if (is_modifier_only_hotkey(text)) {
    logger()->info("Modifier-only hotkey detected (no printable key)");
    parsed.kind = ParsedHotkey::Kind::ModifierOnly;
    return parsed;
  }
  // Registration routes these keys to the unified monitor but still hands the text here, so that the
  // pair is remembered (for a rollback and the Agent conflict check) and nothing is registered.
  if (is_high_function_key_hotkey(text)) {
    logger()->info("F13-F20 hotkey detected (no global shortcut key)");
    parsed.kind = ParsedHotkey::Kind::FunctionKeyHigh;
    return parsed;
  }
  auto code = main_key_code(text);
  if (!code) return std::unexpected(code.error());
  if ((parsed.modifiers & (platform::kShortcutCommand | platform::kShortcutControl)) == 0) {
    return core::fail(ToggleHotkeyErrorKind::InvalidHotkey, "Hotkey must include Command (⌘) or Control (⌃)");
  }
  parsed.kind = ParsedHotkey::Kind::Key;
  parsed.code = *code;
  return parsed;
}

ToggleHotkeyManager::ToggleHotkeyManager(platform::GlobalShortcuts& shortcuts, core::Clock& clock)
    : shortcuts_(shortcuts), clock_(clock) {
  logger()->info("🎯 Initializing ToggleHotkeyManager (Toggle-based Recording)");
}

ToggleHotkeyManager::~ToggleHotkeyManager() {
  if (receiver_.joinable()) {
    receiver_.request_stop();
    receiver_.join();
  }
}

std::unique_ptr<ToggleHotkeyRuntime> create_toggle_hotkey_runtime(platform::GlobalShortcuts& shortcuts,
                                                                  core::Clock& clock) {
  return std::make_unique<ToggleHotkeyManager>(shortcuts, clock);
}

void ToggleHotkeyManager::set_app_handle(std::shared_ptr<HotkeyAppContext> app) {
  app_context_ = std::move(app);
}

std::expected<std::string, ToggleHotkeyError> ToggleHotkeyManager::start_toggle_monitoring_with_string(
    const std::string& hands_free) {
  return start_recording_monitoring_with_hotkeys(hands_free, std::nullopt);
}

std::expected<void, ToggleHotkeyError> ToggleHotkeyManager::ensure_facility() {
  if (facility_) return {};
  auto created = shortcuts_.create_facility();
  if (!created)
    return core::fail(ToggleHotkeyErrorKind::Facility,
                      "Failed to create global shortcut facility: " + created.error().message);
  facility_ = *created;
  logger()->info("Global shortcut facility created");
  return {};
}

std::expected<std::optional<Shortcut>, ToggleHotkeyError> ToggleHotkeyManager::bind(
    const ParsedHotkey& parsed, std::string_view binding, std::string_view action) {
  std::optional<Shortcut> registered;
  switch (parsed.kind) {
    case ParsedHotkey::Kind::FnGlobe:
      logger()->info("🌐 Fn/Globe hotkey detected, using unified monitor binding={}", binding);
      uses_unified_monitor_ = true;
      break;
    case ParsedHotkey::Kind::ModifierOnly:
      logger()->info("🌐 Modifier-only hotkey detected, using unified monitor binding={}", binding);
      uses_unified_monitor_ = true;
      break;
    case ParsedHotkey::Kind::FunctionKeyHigh:
      logger()->info("🌐 F13-F20 hotkey detected, using unified monitor binding={}", binding);
      uses_unified_monitor_ = true;
      break;
    case ParsedHotkey::Kind::Key: {
      auto shortcut = parsed.shortcut();
      if (auto r = facility_->register_shortcut(shortcut); !r) {
        return core::fail(ToggleHotkeyErrorKind::Registration,
                          "Failed to register " + std::string(action) + " hotkey (" +
                              std::string(reason_text(r.error().kind)) + ")");
      }
      {
        std::lock_guard lock(shared_->names_mutex);
        shared_->action_names[shortcut.id()] = std::string(action);
      }
      logger()->info("✅ Registered hotkey binding={}", binding);
      registered = shortcut;
      break;
    }
  }
  logger()->info("🎯 HOTKEY: registered (success: true)");
  return registered;
}

void ToggleHotkeyManager::release(std::optional<Shortcut>& shortcut) {
  if (!shortcut || !facility_) return;
  {
    std::lock_guard lock(shared_->names_mutex);
    shared_->action_names.erase(shortcut->id());
  }
  // A failed unregistration is ignored: the shortcut's action name is gone, so its presses do nothing.
  static_cast<void>(facility_->unregister_shortcut(*shortcut));
  shortcut.reset();
}

std::expected<std::string, ToggleHotkeyError> ToggleHotkeyManager::start_recording_monitoring_with_hotkeys(
    const std::string& hands_free, const std::optional<std::string>& hold_text) {
  std::optional<std::string> hold;
  if (hold_text) {
    if (const auto trimmed = core::ascii_trim(*hold_text); !trimmed.empty()) hold = std::string(trimmed);
  }
  auto parsed_hands_free = parse_hotkey_string(hands_free);
  if (!parsed_hands_free) return std::unexpected(parsed_hands_free.error());
  std::optional<ParsedHotkey> parsed_hold;
  if (hold) {
    auto p = parse_hotkey_string(*hold);
    if (!p) return std::unexpected(p.error());
    if (*hold == hands_free)
      return core::fail(ToggleHotkeyErrorKind::InvalidHotkey,
                        "Hands-free and hold-to-talk hotkeys must be different");
    parsed_hold = *p;
  }

  const auto request = std::make_pair(hands_free, hold);
  if (active_ && last_registration_request_ == request && last_registration_at_) {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - *last_registration_at_);
    if (elapsed < kDuplicateRegistrationWindow) {
      logger()->info("⏭️ Skipping duplicate recording hotkey re-registration elapsed_ms={} hold_set={}",
                     elapsed.count(), hold.has_value());
      return "Recording hotkeys unchanged " + describe(hands_free, hold);
    }
  }
  if (active_) {
    logger()->info("🛑 Stopping existing hotkeys before dual registration");
    // Stopping never fails; the registration below reports its own failures.
    static_cast<void>(stop_monitoring());
  }
  init_global_hotkey_runtime();
  if (auto f = ensure_facility(); !f) return std::unexpected(f.error());

  uses_unified_monitor_ = false;
  shared_->hold_active = false;
  hands_free_shortcut_.reset();
  hold_shortcut_.reset();

  auto hands_free_bound = bind(*parsed_hands_free, "hands_free", "toggle");
  if (!hands_free_bound) return std::unexpected(hands_free_bound.error());
  std::optional<Shortcut> hold_bound;
  if (parsed_hold) {
    auto bound = bind(*parsed_hold, "hold", "hold");
    if (!bound) {
      // All or nothing: a hands-free shortcut this call registered must not outlive the failed pair,
      // or it would keep firing while no one tracks it.
      release(*hands_free_bound);
      return std::unexpected(bound.error());
    }
    hold_bound = *bound;
  }
  hands_free_shortcut_ = *hands_free_bound;
  hold_shortcut_ = hold_bound;
  active_ = true;
  last_registration_request_ = request;
  last_registration_at_ = clock_.now();
  return "Recording hotkeys registered " + describe(hands_free, hold);
}

std::expected<void, ToggleHotkeyError> ToggleHotkeyManager::stop_monitoring() {
  logger()->info("🛑 Stopping toggle hotkey monitoring");
  if (uses_unified_monitor_) {
    logger()->info("🌐 Unified monitor-based hotkey disabled");
    uses_unified_monitor_ = false;
  }
  if (!active_) {
    logger()->info("ℹ️ No active toggle hotkey monitoring to stop");
    return {};
  }
  if (facility_) {
    if (hands_free_shortcut_) {
      release(hands_free_shortcut_);
      logger()->info("✅ Unregistered current user hotkey");
    }
    if (hold_shortcut_) {
      release(hold_shortcut_);
      logger()->info("✅ Unregistered current hold hotkey");
    }
  }
  {
    std::lock_guard lock(shared_->recording_mutex);
    shared_->recording_since.reset();
  }
  shared_->hold_active = false;
  {
    std::lock_guard lock(shared_->release_mutex);
    shared_->release_times.clear();
  }
  logger()->info("🧹 Cleared toggle state and debounce times");
  active_ = false;
  logger()->info("✅ Toggle hotkey monitoring stopped successfully");
  return {};
}

void ToggleHotkeyManager::init_global_hotkey_runtime() {
  if (receiver_started_) return;
  if (!facility_) {
    if (auto created = shortcuts_.create_facility()) {
      facility_ = *created;
    } else {
      logger()->error("Failed to create global shortcut facility while starting the hotkey receiver");
    }
  }
  receiver_started_ = true;
  receiver_ = std::jthread(
      [shared = shared_, channel = shortcuts_.press_channel(), app = app_context_,
       &clock = clock_](std::stop_token stop) { receiver_loop(shared, channel, app, clock, stop); });
}

void ToggleHotkeyManager::receiver_loop(std::shared_ptr<Shared> shared,
                                        std::shared_ptr<core::Channel<ShortcutEvent>> channel,
                                        std::shared_ptr<HotkeyAppContext> app, core::Clock& clock,
                                        std::stop_token stop) {
  logger()->info("🧵 Global hotkey receiver started (singleton)");
  auto last_heartbeat = clock.now();
  auto mark_handled = [&] {
    {
      std::lock_guard lock(shared->handled_mutex);
      ++shared->handled;
    }
    shared->handled_cv.notify_all();
  };
  while (!stop.stop_requested()) {
    // Waits for the next notification, waking for the heartbeat when none comes.
    auto received = channel->recv_until(clock, last_heartbeat + kReceiverHeartbeat, stop);
    if (!received) {
      if (received.error() != core::RecvError::TimedOut) return;
      logger()->info("💓 Global hotkey receiver alive");
      last_heartbeat = clock.now();
      continue;
    }
    const ShortcutEvent event = *received;
    std::optional<std::string> name;
    {
      std::lock_guard lock(shared->names_mutex);
      if (auto it = shared->action_names.find(event.id); it != shared->action_names.end()) name = it->second;
    }
    std::optional<std::string_view> chosen;
    [&] {
      if (!name) return;
      const bool released = event.state == ShortcutState::Released;
      if (*name != "hold") {
        if (*name == "cancel") {
          logger()->info("[diag] esc-edge id={} state={}", event.id, released ? "Released" : "Pressed");
        }
        if (!released) return;
        auto now = clock.now();
        std::lock_guard lock(shared->release_mutex);
        auto it = shared->release_times.find(event.id);
        if (it != shared->release_times.end() &&
            std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second) < kReleaseDebounce) {
          if (*name == "cancel")
            logger()->info("[diag] esc-edge id={} Released DEBOUNCED (<200ms)", event.id);
          return;
        }
        shared->release_times[event.id] = now;
      }
      if (*name == "toggle") {
        if (shared->hold_active) {
          logger()->debug("Toggle hotkey ignored while hold-to-talk sequence is active");
          return;
        }
        std::lock_guard lock(shared->recording_mutex);
        if (!shared->recording_since) {
          shared->recording_since = clock.now();
          chosen = "toggle-start-recording";
        } else {
          shared->recording_since.reset();
          chosen = "toggle-stop-recording";
        }
        shared->hold_active = false;
      } else if (*name == "hold" && event.state == ShortcutState::Pressed) {
        bool expected = false;
        if (!shared->hold_active.compare_exchange_strong(expected, true)) return;
        std::lock_guard lock(shared->recording_mutex);
        if (shared->recording_since) {
          logger()->debug("Hold key pressed while recording already active; ignoring");
          shared->hold_active = false;
        } else {
          shared->recording_since = clock.now();
          chosen = "hold-start-recording";
        }
      } else if (*name == "hold") {
        if (!shared->hold_active.exchange(false)) return;
        std::lock_guard lock(shared->recording_mutex);
        shared->recording_since.reset();
        chosen = "hold-stop-recording";
      }
    }();
    if (chosen && app) {
      if (auto emitted = app->emit_to_main_empty(*chosen); !emitted) {
        logger()->warn("⚠️ Failed to emit {} to frontend: {}", *chosen, emitted.error().message);
      }
    }
    mark_handled();
  }
}

void ToggleHotkeyManager::sync_with_external_state(bool recording) {
  std::lock_guard lock(shared_->recording_mutex);
  if (!shared_->recording_since && recording) {
    shared_->recording_since = clock_.now();
    shared_->hold_active = false;
    logger()->info("🔄 Toggle state synced: External recording detected, switching to RECORDING");
  } else if (shared_->recording_since && !recording) {
    shared_->recording_since.reset();
    shared_->hold_active = false;
    logger()->info("🔄 Toggle state synced: External recording stopped, switching to IDLE");
  }
}

bool ToggleHotkeyManager::recording() const {
  std::lock_guard lock(shared_->recording_mutex);
  return shared_->recording_since.has_value();
}

bool ToggleHotkeyManager::wait_handled(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->handled_mutex);
  return shared_->handled_cv.wait_for(lock, limit, [&] { return shared_->handled >= n; });
}

}  // namespace tivro::toggle_hotkey

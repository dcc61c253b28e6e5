#pragma once
// Where a capture sends its events for the interface pages ("recording-audio-level",
// "recording-capture-live"). The application's window host implements it; tests record events.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/platform/app_host.h"

namespace tivro::audio::capture {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  [[nodiscard]] virtual std::expected<void, platform::AppHostError> emit(std::string_view event,
                                                                         const nlohmann::json& payload) = 0;
};

}  // namespace tivro::audio::capture

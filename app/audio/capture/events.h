#pragma once
// Where a capture sends its events for the interface pages ("recording-audio-level",
// "recording-capture-live"). The application's window host implements it; tests record events.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tivro::audio::capture {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace tivro::audio::capture

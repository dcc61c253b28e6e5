#pragma once
// The process-wide capture gate that a prepared-reply dictation and every other dictation start take
// around the reservation of the capture slot, so the two never reserve it at the same moment. Prepared
// replies themselves are not part of this build: the gate is the whole of it here.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "app/commands/recording/error.h"
#include "core/clock.h"

namespace tivro::commands::recording::prepared_reply::dictation {

inline constexpr std::chrono::seconds kCaptureGateWait{3};
inline constexpr const char* kCaptureBusy = "capture_busy";

// Holds the gate while any copy of it lives.
using CaptureGateGuard = std::shared_ptr<void>;

// Takes the gate, waiting at most 3 s on `clock`; Busy ("capture_busy") when it stays taken.
[[nodiscard]] std::expected<CaptureGateGuard, RecordingError> lock_capture(core::Clock& clock);

}  // namespace tivro::commands::recording::prepared_reply::dictation
